#!/usr/bin/env bash
# Every relative link in README.md and docs/ leads to a file or folder of the
# checkout, and a link to a heading (#...) of a Markdown page to one the page
# has, so a page or heading moved or renamed cannot leave the guide pointing
# nowhere. Web addresses are not followed. Usage:
# scripts/check-doc-links.sh [files...] (default: README.md and docs/*.md)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -eq 0 ]; then
  set -- README.md docs/*.md
fi
python3 - "$@" <<'PY'
import os, re, sys

# [text](target) and ![alt](target), the target up to a space or ")";
# code spans are dropped first, as a link in backticks is text.
link = re.compile(r'!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
broken = 0

def anchors(page):
    # Heading anchors as GitHub makes them: lower case, punctuation dropped,
    # spaces to hyphens, a repeated one numbered.
    seen, out, in_fence = {}, set(), False
    with open(page, encoding='utf-8') as f:
        for line in f:
            if line.lstrip().startswith('```'):
                in_fence = not in_fence
            heading = None if in_fence else re.match(r'^#{1,6}\s+(.*?)\s*#*\s*$', line)
            if not heading:
                continue
            slug = re.sub(r'[^\w\- ]', '', heading.group(1).lower()).replace(' ', '-')
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            out.add(slug if count == 0 else f'{slug}-{count}')
    return out
for page in sys.argv[1:]:
    in_fence = False
    with open(page, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith('```'):
                in_fence = not in_fence
            if in_fence:
                continue
            for target in link.findall(re.sub(r'`[^`]*`', '', line)):
                if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                    continue
                path, _, fragment = target.partition('#')
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(resolved):
                    print(f'{page}:{number}: {target} leads to no file ({resolved})')
                    broken += 1
                elif fragment and resolved.endswith('.md') and fragment not in anchors(resolved):
                    print(f'{page}:{number}: {target} leads to no heading of {resolved}')
                    broken += 1
if broken:
    print(f'{broken} broken link(s)', file=sys.stderr)
    sys.exit(1)
print(f'check-doc-links: every relative link of {len(sys.argv) - 1} page(s) leads to a file')
PY
