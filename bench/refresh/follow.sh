#!/usr/bin/env bash
# What one refresh costs while an agent works: over a corpus of several
# thousand sessions of every agent, one session of one agent changes (a line
# appended, a message added, a thread document rewritten) and the probe's
# `--refresh-index` runs; its CPU (user + system) and peak memory are
# reported, by pairs with another build's probe on the same corpus and cores.
#
#   bench/refresh/follow.sh NEW_PROBE [OLD_PROBE] [SCALE]
#
# SCALE is make_corpus's (2.0 is about 5,000 sessions, 1.1 GB). Amp's
# thread documents (the form Amp keeps now) are written beside the corpus,
# 1,000 of them, and one Codex thread of 200 MB beside a small one.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
new="$1"
old="${2:-}"
scale="${3:-2.0}"
work="${BENCH_WORK:-$here/build/bench-work/follow}"
home="$work/home"
make_corpus="$here/build/default/bin/make_corpus"
[ -x "$make_corpus" ] || { echo "make_corpus not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (/usr/bin/time)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$make_corpus" --home "$home" --scale "$scale" --seed 1 >/dev/null

# Amp thread documents in Amp's data folder.
python3 - "$home" <<'PY'
import json, os, sys
root = os.path.join(sys.argv[1], ".local/share/amp/threads")
os.makedirs(root, exist_ok=True)
for n in range(1000):
    messages = []
    for m in range(20):
        role = "user" if m % 2 == 0 else "assistant"
        messages.append({"role": role, "messageId": m, "meta": {"sentAt": 1736000000000 + m},
                         "content": [{"type": "text", "text": f"thread {n} turn {m} " + "words " * 40}]})
    with open(os.path.join(root, f"T-bench-{n:05d}.json"), "w") as f:
        json.dump({"id": f"T-bench-{n:05d}", "created": 1736000000000, "messages": messages}, f, indent=2)
PY

# A 200 MB Codex thread beside a small one, both listed by the state database.
codex_db="$(ls "$home"/.codex/sqlite/state_*.sqlite 2>/dev/null | sort | tail -n 1 || true)"
big="$home/.codex/sessions/2026/01/01/rollout-big.jsonl"
small="$home/.codex/sessions/2026/01/01/rollout-small.jsonl"
mkdir -p "$(dirname "$big")"
line() {
  printf '{"timestamp":"2026-01-01T10:00:00Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"%s"}]}}\n' "$1"
}
python3 - "$big" <<'PY'
import sys
text = "x" * 2000
with open(sys.argv[1], "w") as f:
    for n in range(100000):
        f.write('{"timestamp":"2026-01-01T10:00:00Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"big %d %s"}]}}\n' % (n, text))
PY
line "small start" >"$small"
if [ -n "$codex_db" ]; then
  sqlite3 "$codex_db" "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, sandbox_policy, approval_mode, tokens_used, has_user_event, archived) VALUES ('bench-big', '$big', 1, 1, 'cli', 'openai', '/w', 'big', '', '', 0, 1, 0), ('bench-small', '$small', 1, 2, 'cli', 'openai', '/w', 'small', '', '', 0, 1, 0);" 2>/dev/null ||
    echo "note: the corpus's Codex database takes no bench threads" >&2
fi

cores="${BENCH_CORES:-0-5}"
declare -A index=([new]="$work/new.sqlite" [old]="$work/old.sqlite")
declare -A probe=([new]="$new" [old]="$old")
sides=(new)
[ -n "$old" ] && sides+=(old)

# refresh SIDE: one --refresh-index; leaves "cpu_s rss_mb strategy".
refresh() {
  local side="$1"
  HOME="$home" TAMSEL_INDEX_PATH="${index[$side]}" taskset -c "$cores" \
    /usr/bin/time -f '%U %S %M' -o "$work/time.txt" \
    "${probe[$side]}" --index-path "${index[$side]}" --refresh-index >/dev/null 2>"$work/err.txt"
  read -r user sys rss <"$work/time.txt"
  local strategy
  strategy="$(HOME="$home" "${probe[$side]}" --index-path "${index[$side]}" --index-status --json \
    2>/dev/null | grep -o '"refreshStrategy":"[a-zA-Z]*"' | cut -d'"' -f4 || true)"
  awk -v u="$user" -v s="$sys" -v r="$rss" -v t="$strategy" \
    'BEGIN { printf "%.2f s CPU, %.0f MB, %s", u + s, r / 1024, t }'
}

step() {
  local label="$1"
  shift
  "$@"
  # Past the refresh's wait for files being written.
  sleep 1.5
  printf '| %s |' "$label"
  for side in "${sides[@]}"; do printf ' %s |' "$(refresh "$side")"; done
  printf '\n'
}

printf '| change | %s |\n' "${sides[*]}"
step "first build" true
step "nothing changed" true
step "Codex: a line appended to the small thread beside a 200 MB one" \
  bash -c "$(declare -f line); line 'small more' >>'$small'"
claude_file="$(find "$home/.claude/projects" -name '*.jsonl' ! -name 'agent-*' -print -quit)"
step "Claude Code: one line appended" bash -c "tail -n 1 '$claude_file' >>'$claude_file'"
pi_file="$(find "$home/.pi" -name '*.jsonl' -print -quit)"
step "Pi: one line appended" bash -c "tail -n 1 '$pi_file' >>'$pi_file'"
factory_file="$(find "$home/.factory" -name '*.jsonl' -print -quit)"
step "Factory: one line appended" bash -c "tail -n 1 '$factory_file' >>'$factory_file'"
step "Amp: one thread document rewritten" \
  python3 -c "import json,sys; p=sys.argv[1]; d=json.load(open(p)); d['messages'].append({'role':'user','messageId':99,'content':[{'type':'text','text':'more'}]}); json.dump(d, open(p,'w'), indent=2)" \
  "$home/.local/share/amp/threads/T-bench-00007.json"
# Amp's JSON Lines files: the first change after a read of everything reads
# the source of lines whole once (which tells the threads each file holds);
# the next reads the changed file's threads from the files holding them.
amp_lines="$(find "$home/.config/amp" -name 'T-*.jsonl' -print -quit)"
step "Amp: one line appended to a thread's JSON Lines file, the first change after a read of everything" \
  bash -c "tail -n 1 '$amp_lines' >>'$amp_lines'"
step "Amp: one line appended to a thread's JSON Lines file" \
  bash -c "tail -n 1 '$amp_lines' >>'$amp_lines'"
opencode_db="$home/.local/share/opencode/opencode.db"
step "OpenCode: one message added to one session" \
  sqlite3 "$opencode_db" "INSERT INTO message (id, session_id, time_created, time_updated, data) SELECT 'bench-m', id, 1, 1, '{\"role\":\"user\"}' FROM session LIMIT 1; INSERT INTO part (id, message_id, session_id, time_created, time_updated, data) SELECT 'bench-p', 'bench-m', session_id, 1, 1, '{\"type\":\"text\",\"text\":\"more\"}' FROM message WHERE id = 'bench-m';"
cursor_workspace="$(find "$home/.config/Cursor/User/workspaceStorage" -name state.vscdb -print -quit)"
step "Cursor: one composer renamed in its workspace" \
  sqlite3 "$cursor_workspace" "UPDATE ItemTable SET value = CAST(substr(CAST(value AS TEXT), 1, instr(CAST(value AS TEXT), '\"name\":\"') + 7) || 'Renamed ' || substr(CAST(value AS TEXT), instr(CAST(value AS TEXT), '\"name\":\"') + 8) AS BLOB) WHERE key = 'composer.composerData';"
cursor_transcript="$(find "$home/.cursor/projects" -name '*.jsonl' -print -quit)"
step "Cursor: one line appended to an agent transcript" \
  bash -c "tail -n 1 '$cursor_transcript' >>'$cursor_transcript'"
