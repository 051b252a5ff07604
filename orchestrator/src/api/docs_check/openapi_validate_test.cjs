// The OpenAPI document that GET /api/openapi.json serves validates as OpenAPI 3.1 with an
// independent validator (@seriousme/openapi-schema-validator), every reference included.
// Usage: node openapi_validate_test.cjs <docs server executable>
'use strict';
const { Validator } = require('@seriousme/openapi-schema-validator');
const { startServer, stopServer } = require('./docs_server.cjs');

async function main() {
  const server = await startServer(process.argv[2]);
  try {
    const response = await fetch(`${server.url}/api/openapi.json`);
    if (response.status !== 200) throw new Error(`GET /api/openapi.json answered ${response.status}`);
    const document = await response.json();
    const validator = new Validator();
    const result = await validator.validate(document);
    if (validator.version !== '3.1') throw new Error(`validated as OpenAPI ${validator.version}, not 3.1`);
    if (!result.valid) throw new Error(`not a valid OpenAPI 3.1 document:\n${JSON.stringify(result.errors, null, 2)}`);
    console.log('valid OpenAPI', validator.version, 'document');
  } finally {
    await stopServer(server);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
