#!/bin/bash
# Installs each agent at the pinned versions the agent-written histories come
# from, one folder per agent and version under PREFIX (default
# /tmp/tamsel-agents/prefix). Needs npm and the registry; never run by CI.
set -u
P=${1:-/tmp/tamsel-agents/prefix}
mkdir -p "$P"
inst() {
  local d=$P/$1-$2
  [ -d "$d/node_modules" ] && return
  mkdir -p "$d"
  npm install --no-audit --no-fund --prefix "$d" "$3@$2" > "$d.log" 2>&1 || echo "cannot install $1 $2 (see $d.log)" >&2
}
# Claude Code 2.1 ships a native binary in its platform package; older ones
# run as node cli.js. Codex carries its binary under vendor/ or in a platform
# package.
inst claude 2.1.349 @anthropic-ai/claude-code &
inst claude 2.1.348 @anthropic-ai/claude-code &
inst codex 0.177.3 @openai/codex &
inst opencode 1.19.5 opencode-ai &
inst pi 0.73.1 @mariozechner/pi-coding-agent &
wait
inst claude 2.0.77 @anthropic-ai/claude-code &
inst claude 1.0.128 @anthropic-ai/claude-code &
inst codex 0.120.0 @openai/codex &
inst codex 0.47.0 @openai/codex &
wait
inst opencode 1.2.27 opencode-ai &
inst pi 0.49.2 @mariozechner/pi-coding-agent &
wait
# Factory's droid is a native binary in its platform package's bin/.
inst droid 0.225.2 @factory/cli-linux-x64 &
inst droid 0.215.0 @factory/cli-linux-x64 &
wait
