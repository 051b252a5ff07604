// The OpenAPI document's schemas as an ajv (JSON Schema 2020-12) validator, and a record of which
// properties the answers carried, so that a key the server writes every time but the document
// calls optional is found.
'use strict';
const Ajv2020 = require('ajv/dist/2020').default;
const addFormats = require('ajv-formats').default;

const DOCUMENT_ID = 'openapi.json';

// `schema` with every local reference ("#/components/...") pointed at the document.
function anchored(schema) {
  if (Array.isArray(schema)) return schema.map(anchored);
  if (schema === null || typeof schema !== 'object') return schema;
  const out = {};
  for (const [key, value] of Object.entries(schema)) {
    out[key] = key === '$ref' && typeof value === 'string' && value.startsWith('#') ? DOCUMENT_ID + value : anchored(value);
  }
  return out;
}

class DocumentSchemas {
  constructor(document) {
    this.document = document;
    this.ajv = new Ajv2020({ strict: true, allErrors: true });
    addFormats(this.ajv);
    this.ajv.addKeyword('components');
    this.ajv.addSchema({ $id: DOCUMENT_ID, components: document.components });
    this.compiled = new Map();
    // schema location -> {seen, present: Map(property -> count), required}
    this.objects = new Map();
  }

  validator(schema) {
    const key = JSON.stringify(schema);
    if (!this.compiled.has(key)) this.compiled.set(key, this.ajv.compile(anchored(schema)));
    return this.compiled.get(key);
  }

  // The errors of `data` against `schema` (an empty list when it is valid).
  errors(schema, data) {
    const validate = this.validator(schema);
    if (validate(data)) return [];
    return validate.errors.map((e) => `${e.instancePath || '(root)'} ${e.message} ${JSON.stringify(e.params)}`);
  }

  resolve(schema) {
    let out = schema;
    let where = null;
    while (out && out.$ref) {
      where = out.$ref;
      out = out.$ref.slice(2).split('/').reduce((node, part) => node[part.replace(/~1/g, '/').replace(/~0/g, '~')], this.document);
    }
    return { schema: out, where };
  }

  // Notes, for every object schema that `data` meets, which of its properties `data` holds.
  record(schema, data, where = 'inline') {
    const resolved = this.resolve(schema);
    const node = resolved.schema;
    const at = resolved.where || where;
    if (!node || typeof node !== 'object') return;
    for (const member of node.allOf || []) this.record(member, data, at + '/allOf');
    for (const key of ['oneOf', 'anyOf']) {
      (node[key] || []).forEach((member, i) => {
        if (this.errors(member, data).length === 0) this.record(member, data, `${at}/${key}/${i}`);
      });
    }
    if (Array.isArray(data)) {
      if (node.items) for (const item of data) this.record(node.items, item, at + '/items');
      return;
    }
    if (data === null || typeof data !== 'object') return;
    if (node.properties) {
      const entry = this.objects.get(at) || { seen: 0, present: new Map(), required: new Set(node.required || []) };
      entry.seen += 1;
      for (const name of Object.keys(node.properties)) {
        if (name in data) {
          entry.present.set(name, (entry.present.get(name) || 0) + 1);
          this.record(node.properties[name], data[name], `${at}/properties/${name}`);
        }
      }
      this.objects.set(at, entry);
    }
    if (node.additionalProperties && typeof node.additionalProperties === 'object') {
      for (const [name, value] of Object.entries(data)) {
        if (!node.properties || !(name in node.properties)) this.record(node.additionalProperties, value, at + '/additionalProperties');
      }
    }
  }

  // The component names that a request body's schema reaches.
  requestSchemas() {
    const found = new Set();
    const walk = (node) => {
      if (Array.isArray(node)) return node.forEach(walk);
      if (node === null || typeof node !== 'object') return;
      if (typeof node.$ref === 'string') {
        const name = node.$ref.split('/').pop();
        if (!found.has(name)) {
          found.add(name);
          walk(this.document.components.schemas[name]);
        }
      }
      Object.values(node).forEach(walk);
    };
    for (const item of Object.values(this.document.paths)) {
      for (const op of Object.values(item)) walk(op.requestBody);
    }
    return found;
  }

  // The properties that every recorded instance of a schema held but that its "required" leaves
  // out, but for the schemas named in `skipped` (a list's copy of its element counts as the element).
  alwaysWrittenButOptional(skipped = new Set()) {
    const out = [];
    for (const [at, entry] of this.objects) {
      const m = /^#\/components\/schemas\/(?:PaginatedResponse_([^/]+)\/properties\/data\/items|([^/]+))/.exec(at);
      if (m && skipped.has(m[1] || m[2])) continue;
      for (const [name, count] of entry.present) {
        if (count === entry.seen && !entry.required.has(name)) out.push(`${at}: "${name}" (in all ${count})`);
      }
    }
    return out;
  }
}

module.exports = { DocumentSchemas };
