#!/usr/bin/env python3
"""Lets each agent's own program write the histories under
tests/fixtures/agent-written/<agent>/<version>/.

Each scenario runs the agent offline against model_server.mjs, with a private
HOME at a fixed path (so the paths inside the histories stay the same from one
run to the next).  What the agent wrote is copied under home/, and the
server's log beside it as oracle.json: the words typed, the calls and answers
sent and the tokens reported.  Needs node and npm (agents from the registry);
never run by the tests, which read the committed fixtures.

  tests/agents/install_agents.sh PREFIX
  tests/agents/write_fixtures.py --prefix PREFIX [--only claude-2.1.348 ...]
"""
import argparse, json, os, shutil, signal, sqlite3, subprocess, sys, time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
OUT = REPO / 'tests' / 'fixtures' / 'agent-written'
HOME = Path('/tmp/tamsel-agent-home')
MODEL = 'scripted-model'

AGENTS = {
    'claude': ['2.1.349', '2.1.348', '2.0.77', '1.0.128'],
    'codex': ['0.177.3', '0.120.0', '0.47.0'],
    'opencode': ['1.19.5', '1.2.27'],
    'pi': ['0.73.1', '0.49.2'],
    'droid': ['0.225.2', '0.215.0'],
}

# A release kept for what it changed alone: only the scenarios that show it.
# Claude Code 2.1.349 adds call-started lines beside each call it runs.
SCENARIOS_OF = {
    'claude-2.1.349': ['edit-files'],
}


def base_env(port):
    env = {k: os.environ[k] for k in ('PATH', 'LANG', 'TERM') if k in os.environ}
    env.update(HOME=str(HOME), USER='tamsel', SHELL='/bin/bash', TZ='UTC',
               XDG_CONFIG_HOME=str(HOME / '.config'), XDG_DATA_HOME=str(HOME / '.local/share'),
               XDG_STATE_HOME=str(HOME / '.local/state'), XDG_CACHE_HOME=str(HOME / '.cache'))
    return env


def claude_cmd(prefix, version, port, prompt, turn):
    pkg = prefix / f'claude-{version}' / 'node_modules' / '@anthropic-ai'
    native = pkg / 'claude-code-linux-x64' / 'claude'
    cmd = [str(native)] if native.exists() else ['node', str(pkg / 'claude-code' / 'cli.js')]
    cmd += ['-p', prompt, '--allowedTools', 'Bash,Read,Edit,Write']
    if turn > 0:
        cmd.insert(-4, '--continue')
    env = base_env(port)
    env.update(ANTHROPIC_BASE_URL=f'http://127.0.0.1:{port}', ANTHROPIC_API_KEY='sk-ant-scripted',
               CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC='1', DISABLE_AUTOUPDATER='1',
               DISABLE_TELEMETRY='1', DISABLE_ERROR_REPORTING='1', IS_SANDBOX='1')
    return cmd, env


def codex_setup(port):
    d = HOME / '.codex'
    d.mkdir(parents=True, exist_ok=True)
    (d / 'config.toml').write_text(f'''model = "{MODEL}"
model_provider = "mock"
approval_policy = "never"
sandbox_mode = "danger-full-access"
check_for_update_on_startup = false

[model_providers.mock]
name = "mock"
base_url = "http://127.0.0.1:{port}/v1"
wire_api = "responses"
env_key = "SCRIPTED_KEY"
request_max_retries = 0
stream_max_retries = 0

[analytics]
enabled = false
''')


def codex_cmd(prefix, version, port, prompt, turn, run=None):
    # The native binary sits in the platform package (newer) or under the
    # main package's vendor/ (older).
    modules = prefix / f'codex-{version}' / 'node_modules'
    binary = next(p for p in sorted(modules.rglob('codex'))
                  if p.is_file() and 'x86_64-unknown-linux-musl' in str(p) and os.access(p, os.X_OK))
    codex_setup(port)
    cmd = [str(binary), 'exec', '--skip-git-repo-check']
    if run and 'args' in run:
        cmd += run['args'] + ([prompt] if prompt else [])
    elif turn > 0:
        # By id: 0.47 reads `resume --last PROMPT` as a session id.
        latest = max((HOME / '.codex' / 'sessions').rglob('rollout-*.jsonl'), key=lambda p: p.stat().st_mtime)
        cmd += ['resume', latest.stem[-36:], prompt]
    else:
        cmd += [prompt]
    env = base_env(port)
    env.update(SCRIPTED_KEY='scripted', CODEX_HOME=str(HOME / '.codex'))
    return cmd, env


def opencode_cmd(prefix, version, port, prompt, turn):
    cfg = HOME / '.config' / 'opencode'
    cfg.mkdir(parents=True, exist_ok=True)
    (cfg / 'opencode.json').write_text(json.dumps({
        '$schema': 'https://opencode.ai/config.json',
        'provider': {'mock': {'npm': '@ai-sdk/openai-compatible', 'name': 'Mock',
                              'options': {'baseURL': f'http://127.0.0.1:{port}/v1', 'apiKey': 'scripted'},
                              'models': {MODEL: {'name': 'Scripted', 'tool_call': True}}}},
        'model': f'mock/{MODEL}', 'small_model': f'mock/{MODEL}',
        'permission': {'bash': 'allow', 'edit': 'allow'},
        'autoupdate': False, 'share': 'disabled'}, indent=2))
    binary = prefix / f'opencode-{version}' / 'node_modules' / '.bin' / 'opencode'
    # Word by word, as typed at a shell: `opencode run` quotes an argument
    # that holds blanks when it joins them into the message.
    cmd = [str(binary), 'run'] + (['--continue'] if turn > 0 else []) + prompt.split(' ')
    env = base_env(port)
    env.update(OPENCODE_DISABLE_MODELS_FETCH='1', OPENCODE_DISABLE_AUTOUPDATE='1',
               OPENCODE_DISABLE_LSP_DOWNLOAD='1', OPENCODE_DISABLE_SHARE='1')
    return cmd, env


def pi_cmd(prefix, version, port, prompt, turn):
    d = HOME / '.pi' / 'agent'
    d.mkdir(parents=True, exist_ok=True)
    (d / 'models.json').write_text(json.dumps({'providers': {'mock': {
        'baseUrl': f'http://127.0.0.1:{port}/v1', 'api': 'openai-completions', 'apiKey': 'scripted',
        'models': [{'id': MODEL, 'name': 'Scripted', 'reasoning': False, 'input': ['text'],
                    'cost': {'input': 0, 'output': 0, 'cacheRead': 0, 'cacheWrite': 0},
                    'contextWindow': 128000, 'maxTokens': 8192}]}}}, indent=2))
    cli = prefix / f'pi-{version}' / 'node_modules' / '@mariozechner' / 'pi-coding-agent' / 'dist' / 'cli.js'
    cmd = ['node', str(cli), '-p', '--provider', 'mock', '--model', MODEL]
    cmd += (['--continue'] if turn > 0 else []) + [prompt]
    env = base_env(port)
    env.update(PI_OFFLINE='1', PI_TELEMETRY='0', PI_SKIP_VERSION_CHECK='1')
    return cmd, env


def droid_cmd(prefix, version, port, prompt, turn):
    # Without a login droid runs only a model of the user's own: the scripted
    # server, spoken to as Anthropic's Messages API.
    d = HOME / '.factory'
    d.mkdir(parents=True, exist_ok=True)
    (d / 'settings.json').write_text(json.dumps({'customModels': [{
        'model': MODEL, 'displayName': 'Scripted', 'baseUrl': f'http://127.0.0.1:{port}',
        'apiKey': 'scripted', 'provider': 'anthropic', 'maxOutputTokens': 8192}]}, indent=2))
    binary = prefix / f'droid-{version}' / 'node_modules' / '@factory' / 'cli-linux-x64' / 'bin' / 'droid'
    cmd = [str(binary), 'exec', '-m', f'custom:{MODEL}', '--auto', 'high', prompt]
    return cmd, base_env(port)


COMMANDS = {'claude': claude_cmd, 'codex': codex_cmd, 'opencode': opencode_cmd, 'pi': pi_cmd, 'droid': droid_cmd}


def start_server(script_path, log_path):
    port_file = log_path.with_suffix('.port')
    port_file.unlink(missing_ok=True)
    proc = subprocess.Popen(['node', str(HERE / 'model_server.mjs'), '--script', str(script_path),
                             '--log', str(log_path), '--port-file', str(port_file)])
    while not port_file.exists() or not port_file.read_text():
        if proc.poll() is not None:
            sys.exit('model server did not start')
        time.sleep(0.05)
    return proc, int(port_file.read_text())


def main_replies(log_path):
    if not log_path.exists():
        return 0
    return sum(1 for l in log_path.read_text().splitlines() if '"side":false' in l)


def settle(screen, quiet=2.0, limit=60):
    """Waits until the terminal has printed nothing for `quiet` seconds."""
    end = time.time() + limit
    while time.time() < end:
        size = len(screen)
        time.sleep(quiet)
        if len(screen) == size:
            return


def run_interactive(agent, version, prefix, scenario, project, port, log_path):
    """Types the scenario's steps into the agent's interactive mode through a
    pty, each step waiting for the replies it asks of the server."""
    import pty, threading, fcntl, termios, struct
    cmd, env = COMMANDS[agent](prefix, version, port, '', 0)
    cmd = [c for c in cmd if c not in ('-p', '')]
    env['TERM'] = 'xterm-256color'
    key = env['ANTHROPIC_API_KEY']
    (HOME / '.claude.json').write_text(json.dumps({
        'hasCompletedOnboarding': True, 'theme': 'dark', 'numStartups': 3,
        'customApiKeyResponses': {'approved': [key[-20:]], 'rejected': []},
        'projects': {str(project): {'hasTrustDialogAccepted': True, 'hasCompletedProjectOnboarding': True,
                                    'allowedTools': []}}}))
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(project)
            os.execve(shutil.which(cmd[0], path=env['PATH']) or cmd[0], cmd, env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 40, 120, 0, 0))
    screen = bytearray()

    def pump():
        while True:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            screen.extend(data)
    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    settle(screen, quiet=3.0)
    wanted = 0
    exited = None
    for step in scenario['steps']:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            exited = status
            break
        for ch in step['send']:
            os.write(fd, ch.encode())
            time.sleep(0.02)
        time.sleep(0.5)
        os.write(fd, b'\r')
        wanted += step.get('replies', 0)
        end = time.time() + 60
        while main_replies(log_path) < wanted and time.time() < end:
            time.sleep(0.2)
        settle(screen)
    end = time.time() + 20
    while exited is None and time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            exited = status
            break
        time.sleep(0.2)
    if exited is None:
        os.kill(pid, signal.SIGTERM)
        exited = os.waitpid(pid, 0)[1]
    print(f'  {agent} {version} {scenario["name"]}: exit {os.waitstatus_to_exitcode(exited)}', flush=True)
    return [{'turn': 0, 'exit': os.waitstatus_to_exitcode(exited),
             'stdout': screen[-4000:].decode('utf-8', 'replace'), 'stderr': ''}]


def run_scenario(agent, version, prefix, scenario, work):
    project = HOME / 'projects' / scenario['name']
    project.mkdir(parents=True, exist_ok=True)
    for name, text in scenario.get('seed', {}).items():
        (project / name).write_text(text)
    if scenario.get('git'):
        git = ['git', '-c', 'user.name=Tamsel', '-c', 'user.email=tamsel@example.invalid']
        subprocess.run(['git', 'init', '-q', '-b', 'main'], cwd=project, check=True)
        subprocess.run(git + ['add', '.'], cwd=project, check=True)
        subprocess.run(git + ['commit', '-qm', 'Ledger'], cwd=project, check=True,
                       env={**os.environ, 'GIT_AUTHOR_DATE': '2026-01-01T00:00:00Z', 'GIT_COMMITTER_DATE': '2026-01-01T00:00:00Z'})
    for name, text in scenario.get('change', {}).items():
        (project / name).write_text(text)
    log_path = work / f'{scenario["name"]}.log.jsonl'
    log_path.unlink(missing_ok=True)
    server, port = start_server(work / f'{scenario["name"]}.json', log_path)
    runs = []
    try:
        if 'steps' in scenario:
            runs = run_interactive(agent, version, prefix, scenario, project, port, log_path)
        turns = scenario.get('runs') or [{'prompt': p} for p in scenario['prompts']]
        for turn, run in enumerate([] if 'steps' in scenario else turns):
            prompt = run['prompt']
            if 'args' in run:
                cmd, env = COMMANDS[agent](prefix, version, port, prompt, turn, run)
            else:
                cmd, env = COMMANDS[agent](prefix, version, port, prompt, turn)
            started = time.time()
            done = subprocess.run(cmd, cwd=project, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=180)
            runs.append({'turn': turn, 'exit': done.returncode, 'seconds': round(time.time() - started, 1),
                         'stdout': done.stdout[-2000:], 'stderr': done.stderr[-2000:]})
            print(f'  {agent} {version} {scenario["name"]} turn {turn}: exit {done.returncode}', flush=True)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
    sent = [json.loads(l) for l in log_path.read_text().splitlines()] if log_path.exists() else []
    return project, runs, sent


def oracle_of(scenario, project, sent):
    """What the histories must show: computed from the server's log, except
    where the scenario's `expect` says what the agent itself moves elsewhere."""
    oracle = computed_oracle(scenario, project, sent)
    oracle.update({k: v for k, v in scenario.get('expect', {}).items() if not k.startswith('_')})
    return oracle


def computed_oracle(scenario, project, sent):
    main = [e for e in sent if e.get('family') and not e['side']]
    side = [e for e in sent if e.get('family') and e['side']]
    total = lambda rows, k: sum(r['usage'].get(k, 0) for r in rows)
    calls = []
    for e in main:
        s = e['sent']
        if isinstance(s, dict):  # chat completions
            calls += [{'name': c['function']['name'], 'input': json.loads(c['function']['arguments'])} for c in s['tool_calls']]
        else:
            for b in s:
                if b['type'] == 'tool_use':
                    calls.append({'name': b['name'], 'input': b['input']})
                elif b['type'] == 'function_call':
                    calls.append({'name': b['name'], 'input': json.loads(b['arguments'])})
                elif b['type'] == 'custom_tool_call':
                    calls.append({'name': b['name'], 'input': b['input']})
    return {
        'scenario': scenario['name'], 'project': str(project), 'prompts': scenario['prompts'],
        'words': scenario.get('words', {}),
        'side_text': scenario.get('side_text', ''),
        'title': scenario.get('title', scenario['prompts'][0]),
        'typed': [st['send'] for st in scenario.get('steps', [])] or scenario['prompts'],
        'edited': scenario.get('edited', []),
        'answers': [r['text'] for r in scenario['replies'] if r.get('text')],
        'answers_exact': True,
        'final_answer': scenario['replies'][-1].get('text', ''),
        'replies_sent': len(main), 'replies_scripted': len(scenario['replies']),
        'side_requests': len(side),
        'tokens': {'input': total(main, 'input'), 'output': total(main, 'output')},
        'side_tokens': {'input': total(side, 'input'), 'output': total(side, 'output')},
        'calls': calls, 'missing_tools': sorted({m for e in main for m in e.get('missing', [])}),
    }


def checkpoint(db):
    try:
        con = sqlite3.connect(db)
        con.execute('PRAGMA wal_checkpoint(TRUNCATE)')
        con.execute('PRAGMA journal_mode=DELETE')
        con.execute('VACUUM')
        con.close()
    except sqlite3.Error as err:
        print(f'  cannot checkpoint {db}: {err}')


# What each agent keeps its histories in, below HOME; the rest (binaries,
# caches, logs, config) stays behind.
KEEP = {
    'claude': ['.claude/projects', '.claude/history.jsonl'],
    'codex': ['.codex/sessions', '.codex/archived_sessions', '.codex/history.jsonl', '.codex/session_index.jsonl',
              '.codex/state_5.sqlite', '.codex/thread_history_1.sqlite'],
    'opencode': ['.local/share/opencode/storage', '.local/share/opencode/opencode.db'],
    'pi': ['.pi/agent/sessions'],
    'droid': ['.factory/sessions', '.factory/sessions-index.json'],
}


def keep(agent, dest):
    for rel in KEEP[agent]:
        src = HOME / rel
        if not src.exists():
            continue
        if src.suffix in ('.sqlite', '.db'):
            checkpoint(src)
        target = dest / 'home' / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        if src.is_dir():
            shutil.copytree(src, target, ignore=shutil.ignore_patterns('*.sqlite-wal', '*.sqlite-shm', '*-wal', '*-shm'))
        else:
            shutil.copy2(src, target)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--prefix', required=True, type=Path)
    ap.add_argument('--only', nargs='*', help='agent-version pairs, e.g. claude-2.1.348')
    ap.add_argument('--scenarios', nargs='*', default=['failing-test', 'edit-files', 'interactive', 'review', 'no-request-id', 'edit-once'])
    ap.add_argument('--out', type=Path, default=OUT)
    opts = ap.parse_args()
    work = Path('/tmp/tamsel-agent-work')
    work.mkdir(exist_ok=True)
    for agent, versions in AGENTS.items():
        for version in versions:
            if opts.only and f'{agent}-{version}' not in opts.only:
                continue
            if HOME.exists():
                shutil.rmtree(HOME)
            HOME.mkdir(parents=True)
            oracle = {'agent': agent, 'version': version, 'home': str(HOME), 'sessions': []}
            for name in SCENARIOS_OF.get(f'{agent}-{version}', opts.scenarios):
                scenario = json.loads((HERE / 'scenarios' / f'{name}.json').read_text())
                if agent not in scenario.get('agents', [agent]):
                    continue
                number = lambda v: tuple(int(x) for x in v.split('.'))
                if number(version) < number(scenario.get('min_version', '0')):
                    continue
                (work / f'{name}.json').write_text(json.dumps(scenario))
                project, runs, sent = run_scenario(agent, version, opts.prefix, scenario, work)
                entry = oracle_of(scenario, project, sent)
                entry['runs'] = [{k: r[k] for k in ('turn', 'exit')} for r in runs]
                if entry['replies_sent'] < entry['replies_scripted']:
                    # The oracle's answers are the script's: a short run is no fixture.
                    print(f'  WARNING {agent} {version} {name}: {entry["replies_sent"]} of '
                          f'{entry["replies_scripted"]} replies sent; write it again', flush=True)
                oracle['sessions'].append(entry)
                (work / f'{agent}-{version}-{name}.runs.json').write_text(json.dumps(runs, indent=1))
                (work / f'{agent}-{version}-{name}.sent.jsonl').write_text(''.join(json.dumps(e) + '\n' for e in sent))
            dest = opts.out / agent / version
            if dest.exists():
                shutil.rmtree(dest)
            dest.mkdir(parents=True)
            keep(agent, dest)
            (dest / 'oracle.json').write_text(json.dumps(oracle, indent=1, ensure_ascii=False) + '\n')


if __name__ == '__main__':
    main()
