// A scripted stand-in for the model vendors' streaming APIs, so the agents'
// own programs can write real histories offline.  One process answers all
// three families: Anthropic Messages (/v1/messages), OpenAI Responses
// (/v1/responses) and OpenAI chat completions (/v1/chat/completions).
//
// The script (JSON) lists the replies of the conversation in order; each
// reply is some text and/or tool calls named by kind (shell, read, write,
// edit, patch), which become whichever tool the request offers for that kind,
// with that tool's own argument names.  Requests that are not the
// conversation (titles, warm-ups, quota probes: anything offering no tools)
// get the script's `side_text`.  Every answer is logged as one JSON line:
// that log is what the histories must show.
//
//   node model_server.mjs --script S.json --log L.jsonl --port-file P
import http from 'node:http';
import fs from 'node:fs';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) =>
  (a.startsWith('--') ? acc.concat([[a.slice(2), all[i + 1]]]) : acc), []));
let script = JSON.parse(fs.readFileSync(args.script, 'utf8'));
let cursor = 0;
let serial = 0;
const log = (entry) => fs.appendFileSync(args.log, JSON.stringify(entry) + '\n');

// Kind -> candidate tool names, first offered wins.
const TOOL_NAMES = {
  shell: ['Bash', 'bash', 'exec_command', 'shell', 'local_shell', 'shell_command', 'Execute'],
  read: ['Read', 'read', 'read_file'],
  write: ['Write', 'write', 'write_file', 'Create'],
  edit: ['Edit', 'edit', 'str_replace'],
  patch: ['apply_patch'],
  task: ['Task', 'Agent', 'task'],
};
const pick = (props, names) => names.find((n) => props && n in props);

// Builds the arguments for `call` in the shape the offered tool's schema asks.
function toolArguments(call, tool) {
  const props = tool.schema?.properties || {};
  const a = {};
  if (call.kind === 'shell') {
    const key = pick(props, ['command', 'cmd']) || 'command';
    const shape = props[key]?.type;
    a[key] = shape === 'array' ? ['bash', '-lc', call.command] : call.command;
    if ('description' in props) a.description = call.description || 'Run the command';
    if ('workdir' in props && call.workdir) a.workdir = call.workdir;
    // droid's Execute refuses a call that does not rate its own risk.
    if ('riskLevel' in props) Object.assign(a, { riskLevelReason: 'Runs a script in the project.', riskLevel: 'low' });
  } else if (call.kind === 'read') {
    a[pick(props, ['file_path', 'filePath', 'path']) || 'path'] = call.path;
  } else if (call.kind === 'write') {
    a[pick(props, ['file_path', 'filePath', 'path']) || 'path'] = call.path;
    a.content = call.content;
  } else if (call.kind === 'edit') {
    a[pick(props, ['file_path', 'filePath', 'path']) || 'path'] = call.path;
    if ('edits' in props) {
      a.edits = [{ oldText: call.old, newText: call.new }];
    } else {
      a[pick(props, ['old_string', 'oldString', 'oldText', 'old_str']) || 'old_string'] = call.old;
      a[pick(props, ['new_string', 'newString', 'newText', 'new_str']) || 'new_string'] = call.new;
    }
  } else if (call.kind === 'patch') {
    a.input = call.patch;
  } else if (call.kind === 'task') {
    Object.assign(a, { description: call.description, prompt: call.prompt });
    if ('subagent_type' in props) a.subagent_type = call.subagent_type || 'general-purpose';
  }
  return a;
}

// Tools offered, as {name, schema, custom} whatever the family's shape.
function offeredTools(body) {
  return (body.tools || []).map((t) => {
    if (t.function) return { name: t.function.name, schema: t.function.parameters };
    if (t.type === 'custom') return { name: t.name, custom: true };
    return { name: t.name || t.type, schema: t.input_schema || t.parameters };
  });
}

function textOf(content) {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content.map((c) => (typeof c === 'string' ? c : c.text || c.content || '')).join('\n');
}

function lastUserText(body) {
  const items = body.messages || (Array.isArray(body.input) ? body.input : []);
  for (let i = items.length - 1; i >= 0; i--) {
    if (items[i].role === 'user') return textOf(items[i].content);
  }
  return typeof body.input === 'string' ? body.input : '';
}

// The next reply of the conversation, or a side answer.
function nextReply(body, tools) {
  const user = lastUserText(body);
  const side = tools.length === 0 || /^(Warmup|quota)$/.test(user.trim());
  if (side || cursor >= script.replies.length) {
    // A side request that asks for JSON (Claude Code's own title) gets each
    // string field it requires filled with the side text.
    let text = script.side_text || 'Scripted side answer';
    const format = body.output_format || body.output_config?.format;
    if (format?.type === 'json_schema') {
      text = JSON.stringify(Object.fromEntries((format.schema?.required || []).map((k) => [k, text])));
    }
    return { side: true, reply: { text, usage: script.side_usage || { input: 7, output: 3 } }, user };
  }
  return { side: false, step: cursor, reply: script.replies[cursor++], user };
}

// Resolves the reply's calls to offered tools; a kind nobody offers is logged.
// A call may list alternatives (`or`) for agents that offer no such tool.
function resolveCalls(reply, tools) {
  return (reply.calls || []).map((first, i) => {
    for (const call of [first, ...(first.or || [])]) {
      const names = call.tool ? [call.tool] : TOOL_NAMES[call.kind] || [];
      const tool = names.map((n) => tools.find((t) => t.name === n)).find(Boolean);
      if (!tool) continue;
      const id = `call_${serial}_${i}`;
      if (tool.custom) return { id, name: tool.name, custom: true, input: call.patch };
      return { id, name: tool.name, input: toolArguments(call, tool) };
    }
    return { missing: first.kind };
  });
}

const sse = (res, event, data) => {
  if (event) res.write(`event: ${event}\n`);
  res.write(`data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
};

function anthropic(res, body, reply, calls, usage) {
  const id = `msg_scripted_${serial}`;
  const u = { input_tokens: usage.input, output_tokens: usage.output,
              cache_creation_input_tokens: usage.cache_write || 0, cache_read_input_tokens: usage.cache_read || 0 };
  const content = [];
  if (reply.text) content.push({ type: 'text', text: reply.text });
  for (const c of calls) content.push({ type: 'tool_use', id: c.id.replace('call', 'toolu'), name: c.name, input: c.input });
  const stop = calls.length ? 'tool_use' : 'end_turn';
  // A proxy may send no request id; the script says (`request_id: false`).
  const headers = script.request_id === false ? {} : { 'request-id': `req_scripted_${serial}` };
  if (!body.stream) {
    res.writeHead(200, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify({ id, type: 'message', role: 'assistant', model: body.model, content, stop_reason: stop, stop_sequence: null, usage: u }));
    return content;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', ...headers });
  sse(res, 'message_start', { type: 'message_start', message: { id, type: 'message', role: 'assistant', model: body.model, content: [], stop_reason: null, stop_sequence: null, usage: { ...u, output_tokens: 1 } } });
  content.forEach((block, index) => {
    if (block.type === 'text') {
      sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: block.text } });
    } else {
      sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } });
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) } });
    }
    sse(res, 'content_block_stop', { type: 'content_block_stop', index });
  });
  sse(res, 'message_delta', { type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: usage.output } });
  sse(res, 'message_stop', { type: 'message_stop' });
  res.end();
  return content;
}

function responses(res, body, reply, calls, usage) {
  const id = `resp_scripted_${serial}`;
  const items = [];
  if (reply.text) items.push({ type: 'message', role: 'assistant', id: `msg_scripted_${serial}`, content: [{ type: 'output_text', text: reply.text, annotations: [] }] });
  for (const c of calls) {
    items.push(c.custom
      ? { type: 'custom_tool_call', id: `ctc_${c.id}`, call_id: c.id, name: c.name, input: c.input, status: 'completed' }
      : { type: 'function_call', id: `fc_${c.id}`, call_id: c.id, name: c.name, arguments: JSON.stringify(c.input), status: 'completed' });
  }
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  sse(res, 'response.created', { type: 'response.created', response: { id, status: 'in_progress', output: [] } });
  items.forEach((item, output_index) => {
    sse(res, 'response.output_item.added', { type: 'response.output_item.added', output_index, item });
    sse(res, 'response.output_item.done', { type: 'response.output_item.done', output_index, item });
  });
  sse(res, 'response.completed', { type: 'response.completed', response: { id, status: 'completed', output: items,
    usage: { input_tokens: usage.input, input_tokens_details: { cached_tokens: usage.cache_read || 0 },
             output_tokens: usage.output, output_tokens_details: { reasoning_tokens: 0 },
             total_tokens: usage.input + usage.output } } });
  res.end();
  return items;
}

function chat(res, body, reply, calls, usage) {
  const id = `chatcmpl-scripted-${serial}`;
  const created = 1700000000 + serial;
  const u = { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output,
              prompt_tokens_details: { cached_tokens: usage.cache_read || 0 } };
  const tool_calls = calls.map((c, index) => ({ index, id: c.id, type: 'function', function: { name: c.name, arguments: JSON.stringify(c.input) } }));
  const finish = calls.length ? 'tool_calls' : 'stop';
  if (!body.stream) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ id, object: 'chat.completion', created, model: body.model,
      choices: [{ index: 0, message: { role: 'assistant', content: reply.text || null, ...(calls.length ? { tool_calls } : {}) }, finish_reason: finish }], usage: u }));
    return { text: reply.text, tool_calls };
  }
  const chunk = (delta, finish_reason = null, extra = {}) => sse(res, null,
    { id, object: 'chat.completion.chunk', created, model: body.model, choices: [{ index: 0, delta, finish_reason }], ...extra });
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  chunk({ role: 'assistant', content: '' });
  if (reply.text) chunk({ content: reply.text });
  if (tool_calls.length) chunk({ tool_calls });
  chunk({}, finish, { usage: u });
  sse(res, null, '[DONE]');
  res.end();
  return { text: reply.text, tool_calls };
}

const server = http.createServer((req, res) => {
  let raw = '';
  req.on('data', (d) => { raw += d; });
  req.on('end', () => {
    serial++;
    const path = req.url.split('?')[0];
    const family = path.endsWith('/messages') ? 'anthropic' : path.endsWith('/responses') ? 'responses'
      : path.endsWith('/chat/completions') ? 'chat' : null;
    if (req.method !== 'POST' || !family) {
      log({ serial, method: req.method, url: req.url, answered: 404 });
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"error":{"type":"not_found","message":"not scripted"}}');
      return;
    }
    let body = {};
    try { body = JSON.parse(raw); } catch { /* logged as empty */ }
    const tools = offeredTools(body);
    const { side, step, reply, user } = nextReply(body, tools);
    const calls = side ? [] : resolveCalls(reply, tools);
    const usable = calls.filter((c) => !c.missing);
    const usage = reply.usage || { input: 0, output: 0 };
    const sent = { anthropic, responses, chat }[family](res, body, reply, usable, usage);
    log({ serial, family, url: req.url, model: body.model, stream: !!body.stream, side, step,
          tools: tools.map((t) => t.name), user: user.slice(0, 400), usage,
          ...(side ? { system: textOf(body.system || body.instructions || '').slice(-600),
                       format: body.output_format || body.output_config?.format || body.text?.format } : {}),
          missing: calls.filter((c) => c.missing).map((c) => c.missing), sent });
  });
});

server.listen(Number(args.port || 0), '127.0.0.1', () => {
  if (args['port-file']) fs.writeFileSync(args['port-file'], String(server.address().port));
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
