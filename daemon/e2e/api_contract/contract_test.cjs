// The control API's document against the daemon itself: every operation that GET /api/openapi.json
// lists is driven with valid and invalid requests, and each answer's status, content type and body
// must be among those the operation documents, the body valid against the document's own schema.
// Request bodies the daemon accepts must be valid against the documented request schema, and
// bodies it refuses for their shape must be invalid against it. A key that every answer holds
// must be in its schema's "required" list, unless that schema describes request bodies too. The
// document is linted with Redocly's CLI, warnings included.
// Usage: node contract_test.cjs <corvane-daemon> <hello-service>
'use strict';
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { DocumentSchemas } = require('./schemas.cjs');
const { eventually, runCase, webManifest } = require('./daemon.cjs');

// Redocly's lint of the document: its problems, warnings included (none may be left).
function lint(documentFile) {
  const cli = path.join(__dirname, 'node_modules', '@redocly', 'cli', 'bin', 'cli.js');
  const env = { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true', CI: 'true' };
  const args = [cli, 'lint', '--config', path.join(__dirname, 'redocly.yaml'), '--format', 'json', documentFile];
  return new Promise((resolve) => {
    execFile(process.execPath, args, { env, timeout: 120000, maxBuffer: 1 << 24 }, (error, stdout, stderr) => {
      try {
        const report = JSON.parse(stdout);
        resolve(report.problems.map((p) => `${p.severity} ${p.ruleId} at ${p.location?.[0]?.pointer}: ${p.message}`));
      } catch {
        resolve([`the lint did not run: ${error?.message || ''}\n${stderr}`]);
      }
    });
  });
}

// The operation of the document that `target` (a request path, query included) names.
function operationOf(document, method, target) {
  const pathPart = target.split('?')[0];
  let best = null;
  for (const template of Object.keys(document.paths)) {
    const pattern = new RegExp('^' + template.replace(/\{[^}]+\}/g, '[^/]+') + '$');
    if (!pattern.test(pathPart) || !document.paths[template][method]) continue;
    // A literal path ("/api/services/overrides") wins over a template that also matches it.
    if (!best || !template.includes('{')) best = template;
  }
  return best && { template: best, operation: document.paths[best][method] };
}

function mediaType(type) {
  return type.split(';')[0].trim().toLowerCase();
}

// The test manifest, with a variant without "type" (it replaces the source alone) unless
// `variants` is false.
function manifestOf(version, archives, extra = {}) {
  const variants = extra.variants === false ? undefined : { 'no-such-platform': { source: `${archives}/web.tar.gz?other` } };
  return webManifest(version, archives, { ...extra, variants });
}

async function main() {
  const [daemonExe, helloService] = process.argv.slice(2);
  await runCase('corvane-contract-', daemonExe, helloService, async ({ root, archives, daemon, webPort, fail }) => {
    const documentAnswer = await daemon.request('GET', '/api/openapi.json');
    if (documentAnswer.status !== 200 || !documentAnswer.json) throw new Error(`GET /api/openapi.json answered ${documentAnswer.status}`);
    const document = documentAnswer.json;
    const documentFile = path.join(root, 'openapi.json');
    fs.writeFileSync(documentFile, JSON.stringify(document, null, 2));
    const linted = lint(documentFile);
    const schemas = new DocumentSchemas(document);
    const driven = new Set();

    // Sends one request and checks its answer against the document. `expect` is the status the
    // case is written for; `shape` is "valid" for a body the request schema must accept, and
    // "invalid" for one the daemon refuses for its shape, which the schema must refuse too.
    async function check({ method, target, body, type = body === undefined ? undefined : 'application/json', headers, expect, shape, text, declaredLength }) {
      const label = `${method.toUpperCase()} ${target}${headers ? ' ' + JSON.stringify(headers) : ''}`;
      const found = operationOf(document, method, target);
      if (!found) {
        fail(`${label}: the document lists no such operation`);
        return null;
      }
      driven.add(`${method} ${found.template}`);
      const sent = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
      const answer = await daemon.request(method.toUpperCase(), target, { body: sent, type, headers, declaredLength });
      const where = `${label} -> ${answer.status} ${answer.type} ${answer.text.slice(0, 200)}`;
      if (expect !== undefined && answer.status !== expect) fail(`${where}: expected status ${expect}`);
      if (text !== undefined && answer.text !== text) fail(`${where}: expected the body ${JSON.stringify(text)}`);
      if (shape && typeof body === 'object') {
        const requestSchema = found.operation.requestBody?.content?.['application/json']?.schema;
        if (!requestSchema) fail(`${label}: no JSON request body documented`);
        else {
          const errors = schemas.errors(requestSchema, body);
          if (shape === 'valid' && errors.length) fail(`${label}: the daemon takes this body, the document refuses it: ${errors.join('; ')}`);
          if (shape === 'invalid' && !errors.length) fail(`${label}: the daemon refuses this body, the document takes it`);
        }
      }
      const documented = found.operation.responses[String(answer.status)] || found.operation.responses.default;
      if (!documented) {
        fail(`${where}: status ${answer.status} is not documented`);
        return answer;
      }
      if (!documented.content) {
        if (answer.text !== '') fail(`${where}: a body where the document gives none`);
        return answer;
      }
      const media = documented.content[mediaType(answer.type)];
      if (!media) {
        fail(`${where}: content type not documented (documented: ${Object.keys(documented.content).join(', ')})`);
        return answer;
      }
      if (media.schema) {
        const data = mediaType(answer.type) === 'application/json' ? answer.json : answer.text;
        const errors = schemas.errors(media.schema, data);
        if (errors.length) fail(`${where}: the body does not match its schema: ${errors.join('; ')}`);
        else if (typeof data === 'object') schemas.record(media.schema, data);
      }
      return answer;
    }

    const get = (target, more = {}) => check({ method: 'get', target, ...more });
    const post = (target, more = {}) => check({ method: 'post', target, ...more });
    const manifestFile = path.join(root, 'manifest.json');
    const servedManifest = path.join(archives.dir, 'manifest.json');
    const good = manifestOf('1', archives.url, { port: webPort });
    fs.writeFileSync(manifestFile, JSON.stringify(manifestOf('file', archives.url, { port: webPort })));
    fs.writeFileSync(servedManifest, JSON.stringify(manifestOf('url', archives.url, { port: webPort })));

    // Before any manifest.
    await get('/livez', { expect: 200, text: 'ok\n' });
    await get('/readyz');
    await get('/api/manifest', { expect: 404 });
    await get('/api/manifest/history', { expect: 200 });
    await get('/api/services/overrides', { expect: 404 });
    await post('/api/manifest/refresh', { expect: 500 });

    // The body road: new version, known version, and its refusals.
    await post('/api/manifest', { body: good, expect: 201, shape: 'valid' });
    await post('/api/manifest', { body: good, expect: 200, shape: 'valid' });
    await post('/api/manifest', { body: { manifest: good }, expect: 400, shape: 'invalid' });
    for (const port of [0, 65536, 70000]) {
      await post('/api/manifest', { body: manifestOf('bad-port', archives.url, { port, variants: false }), expect: 400, shape: 'invalid' });
    }
    await post('/api/manifest', { body: manifestOf('bad-status', archives.url, { expected_status: [65536], variants: false }), expect: 400, shape: 'invalid' });
    await post('/api/manifest', { body: manifestOf('no-status', archives.url, { expected_status: [-1], variants: false }), expect: 400, shape: 'invalid' });
    await post('/api/manifest', { body: manifestOf('any-status', archives.url, { port: webPort, expected_status: [0, 65535], variants: false }), expect: 201, shape: 'valid' });
    await post('/api/manifest', { body: '{"version": ', expect: 400 });
    await post('/api/manifest', { body: JSON.stringify(good), type: 'text/plain', expect: 415 });
    await post('/api/manifest/refresh', { expect: 500 });

    // The file and URL roads, and a refresh of each.
    await post('/api/manifest/file', { body: { path: manifestFile }, expect: 200, shape: 'valid' });
    await post('/api/manifest/file', { body: { path: 'manifest.json' }, expect: 400, shape: 'valid' });
    await post('/api/manifest/file', { body: { file: manifestFile }, expect: 400, shape: 'invalid' });
    await post('/api/manifest/file', { body: JSON.stringify({ path: manifestFile }), type: 'text/plain', expect: 415 });
    await post('/api/manifest/refresh', { expect: 200 });
    await post('/api/manifest/url', { body: { url: `${archives.url}/manifest.json` }, expect: 200, shape: 'valid' });
    await post('/api/manifest/url', { body: { url: 'ftp://127.0.0.1/manifest.json' }, expect: 400, shape: 'valid' });
    await post('/api/manifest/url', { body: JSON.stringify({ url: 'http://x' }), type: 'text/plain', expect: 415 });
    await post('/api/manifest/refresh', { expect: 200 });
    await post('/api/manifest', { body: good, expect: 200, shape: 'valid' });
    await get('/api/manifest', { expect: 200 });
    await get('/api/manifest/history', { expect: 200 });

    // The service, once it runs and is healthy.
    const webRuns = () => eventually('web to run and be healthy', async () => {
      const s = await daemon.request('GET', '/api/services/web');
      return s.json?.status?.state === 'Running' && s.json.status.health.status === 'healthy';
    }, 90);
    await webRuns();
    await get('/readyz', { expect: 200, text: 'ok\n' });
    await get('/api/services', { expect: 200 });
    await get('/api/services?limit=1&offset=0', { expect: 200 });
    for (const query of ['limit=abc', 'offset=-1', 'limit=1.5']) await get(`/api/services?${query}`, { expect: 400 });
    await get('/api/services/web', { expect: 200 });
    await get('/api/services/ghost', { expect: 404 });
    await get('/api/services/%FF', { expect: 400 });
    await post('/api/services/web/healthcheck', { expect: 200 });
    await post('/api/services/ghost/healthcheck', { expect: 404 });
    await eventually('web to write to both its files', async () => {
      const logs = await daemon.request('GET', '/api/services/web/logs');
      return logs.json?.data?.some((e) => e.source === 'stderr');
    });
    await get('/api/services/web/logs', { expect: 200 });
    await get('/api/services/web/logs?lines=1', { expect: 200 });
    await get('/api/services/web/logs?lines=abc', { expect: 400 });
    await get('/api/services/ghost/logs', { expect: 404 });
    await get('/api/services/%FF/logs', { expect: 400 });
    await post('/api/services/web/start', { expect: 409 });
    await post('/api/services/web/stop', { expect: 204 });
    await post('/api/services/web/healthcheck', { expect: 422 });
    await post('/api/services/web/stop');
    await post('/api/services/web/start', { expect: 204 });
    await webRuns();
    await post('/api/services/web/restart', { expect: 204 });
    for (const verb of ['start', 'stop', 'restart']) await post(`/api/services/ghost/${verb}`, { expect: 404 });

    // The overrides, with the plain reader's refusals.
    const override = { web: { env: { LOG_LEVEL: 'debug' }, args: ['--verbose'], args_merge_strategy: 'merge' } };
    await post('/api/services/overrides', { body: { ghost: { env: { A: 'b' } } }, expect: 204, shape: 'valid' });
    await post('/api/services/overrides', { body: override, expect: 204, shape: 'valid' });
    await get('/api/services/overrides', { expect: 200 });
    await post('/api/services/overrides', { body: JSON.stringify(override), type: 'text/plain', expect: 415 });
    await post('/api/services/overrides', { body: '{"web": ', expect: 400 });
    await post('/api/services/overrides', { body: { web: { env: 5 } }, expect: 422, shape: 'invalid' });
    await post('/api/services/overrides', { body: { web: { args_merge_strategy: 'sideways' } }, expect: 422, shape: 'invalid' });
    await post('/api/services/overrides', { body: '{"web": {', declaredLength: 10_485_761, expect: 413 });
    await post('/api/manifest', { body: '{"version": ', declaredLength: 10_485_761, expect: 400 });
    await check({ method: 'delete', target: '/api/services/overrides', expect: 204 });

    // The orchestrator: status, its refusals while it runs, its probes while it is stopped.
    await get('/api/orchestrator/status', { expect: 200 });
    for (const what of ['reset_cache', 'reset_database', 'reset_data']) await post(`/api/orchestrator/${what}`, { expect: 409 });
    // A stop while the pass after the overrides' change still restarts the service may leave it
    // running, and the resets would then refuse: let it settle first.
    await daemon.settled('web');
    await post('/api/orchestrator/stop', { expect: 204 });
    await get('/livez', { expect: 503, text: 'not alive\n' });
    await get('/readyz', { expect: 503, text: 'orchestrator not running\n' });
    await get('/api/orchestrator/status', { expect: 200 });
    for (const what of ['reset_cache', 'reset_database', 'reset_data']) await post(`/api/orchestrator/${what}`, { expect: 204 });
    await post('/api/orchestrator/start', { expect: 204 });
    await post('/api/orchestrator/restart', { expect: 204 });
    await get('/api/services', { expect: 200 });

    // Every operation refuses a foreign Host and a foreign Origin.
    for (const [template, item] of Object.entries(document.paths)) {
      for (const method of Object.keys(item)) {
        const target = template.replace('{name}', 'web');
        for (const headers of [{ Host: 'corvane.example:80' }, { Origin: 'http://corvane.example' }]) {
          await check({ method, target, headers, expect: 403, body: method === 'get' ? undefined : '{}' });
        }
      }
    }

    for (const [template, item] of Object.entries(document.paths)) {
      for (const method of Object.keys(item)) {
        if (!driven.has(`${method} ${template}`)) fail(`${method.toUpperCase()} ${template}: listed, never driven`);
      }
    }
    // Schemas that also describe request bodies keep their keys optional: a request may leave
    // them out, though every answer writes them.
    for (const missing of schemas.alwaysWrittenButOptional(schemas.requestSchemas())) fail(`always written, not required: ${missing}`);

    for (const problem of await linted) fail(`redocly lint: ${problem}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
