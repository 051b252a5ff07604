// A stand-in for the maker's hosted account and sync API on 127.0.0.1, for the browser tests: one
// account (`email`, `password`) that belongs to one organization. It answers the sign-in, the
// membership list and the creation of a sync client (each creation a new key), checks the bearer
// token, allows the page's origin (preflights included), and records every request it served.
// `creationDelayMs` holds the creation's answer back, so that a test can see the step in progress;
// with `hangSignIn` set, a sign-in is never answered.
'use strict';
const http = require('node:http');

const TOKEN = 'hosted-token-0f3a';

class FakeHostedSync {
  constructor({ origin, email, password, organization, creationDelayMs = 0 }) {
    Object.assign(this, { origin, email, password, organization, creationDelayMs, requests: [], created: [] });
  }

  start() {
    this.server = http.createServer((request, response) => {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => this.answer(request, body, response));
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => {
      this.url = `http://127.0.0.1:${this.server.address().port}`;
      resolve(this);
    }));
  }

  stop() {
    this.server.closeAllConnections();
    this.server.close();
  }

  answer(request, body, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    const send = (status, value) => {
      response.writeHead(status, {
        'Content-Type': 'application/json',
        'Access-Control-Allow-Origin': this.origin,
        'Access-Control-Allow-Headers': 'Content-Type, Accept, Authorization',
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      });
      response.end(value === undefined ? '' : JSON.stringify(value));
    };
    if (request.method === 'OPTIONS') return send(204);
    this.requests.push({ method: request.method, path: url.pathname + url.search, authorization: request.headers.authorization, body });
    const signedIn = request.headers.authorization === `Bearer ${TOKEN}`;
    const route = `${request.method} ${url.pathname}`;
    if (route === 'POST /auth/sign-in/email') {
      if (this.hangSignIn) return undefined;  // the connection stays open until stop()
      const { email, password } = JSON.parse(body || '{}');
      if (email !== this.email || password !== this.password) return send(401, { message: 'Invalid email or password' });
      return send(200, { user: { id: 'user-1', email, name: 'Test User' }, token: TOKEN });
    }
    if (!signedIn) return send(401, { message: 'Not signed in' });
    if (route === 'GET /organization-members') {
      const records = url.searchParams.get('uid') === 'user-1' ? [{ id: 'm-1', organization: this.organization }] : [];
      return send(200, { data: records });
    }
    if (route === 'POST /system-relaydocks') {
      const client = { id: `relay-key-${this.created.length + 1}`, organization: JSON.parse(body).organization };
      this.created.push(client);
      return setTimeout(() => send(201, client), this.creationDelayMs);
    }
    return send(404, { message: 'Not found' });
  }
}

module.exports = { FakeHostedSync };
