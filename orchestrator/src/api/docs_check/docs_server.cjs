// Starts the API test server (argv[2]), resolves with its base URL once it has printed its port,
// and stops it (end of its standard input) when the process exits.
'use strict';
const { spawn } = require('node:child_process');

function startServer(executable) {
  return new Promise((resolve, reject) => {
    const child = spawn(executable, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`server ended early with status ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve({ url: `http://127.0.0.1:${line.trim()}`, child });
    });
  });
}

async function stopServer(server) {
  server.child.removeAllListeners('exit');
  const ended = new Promise((resolve) => server.child.on('exit', resolve));
  server.child.stdin.end();
  return ended;
}

module.exports = { startServer, stopServer };
