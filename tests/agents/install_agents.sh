set -x
P=/tmp/tamsel-agents/prefix
inst() { d=$P/$1-$2; [ -d $d/node_modules ] && return; mkdir -p $d; (cd $d && npm install --no-audit --no-fund --prefix $d "$3@$2" > $d.log 2>&1 || echo "FAIL $1 $2" >> /tmp/tamsel-agents/fail.log); }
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
echo done
