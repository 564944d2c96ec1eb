// Checks real answers of the server against the OpenAPI document it serves: every answer's status
// must be documented for its route and method, its media type listed, its JSON body valid against
// the documented schema (JSON Schema 2020-12, with formats), and every documented header present.
//
//   node conformance.js DOCUMENT.json ANSWERS.json
//
// ANSWERS.json: [{"method","target","status","contentType","headers":{lower-case name: value},
// "body"}]. Prints one line per answer outside the document and exits 1 if there is any.
'use strict';

const fs = require('fs');
const Ajv2020 = require('ajv/dist/2020').default;
const addFormats = require('ajv-formats').default;

const [documentFile, answersFile] = process.argv.slice(2);
const document = JSON.parse(fs.readFileSync(documentFile, 'utf8'));
const answers = JSON.parse(fs.readFileSync(answersFile, 'utf8'));

// The document's keywords beside JSON Schema's (example, discriminator, ...) are not schema.
const ajv = new Ajv2020({ strict: false, allErrors: true, validateSchema: false });
addFormats(ajv);
ajv.addSchema(document, 'openapi');

function pointer(path) {
  return '#' + path.map((part) => String(part).replace(/~/g, '~0').replace(/\//g, '~1'))
    .map((part) => '/' + part).join('');
}

function resolve(node) {
  while (node && node.$ref) {
    const parts = node.$ref.replace(/^#\//, '').split('/')
      .map((part) => part.replace(/~1/g, '/').replace(/~0/g, '~'));
    node = parts.reduce((at, part) => (at === undefined ? undefined : at[part]), document);
  }
  return node;
}

// The document's path template that a concrete path matches.
function templateOf(path) {
  for (const template of Object.keys(document.paths)) {
    const pattern = new RegExp('^' + template.replace(/[.]/g, '\\.').replace(/\{[^}]+\}/g, '[^/]+') + '$');
    if (pattern.test(path)) {
      return template;
    }
  }
  return null;
}

const faults = [];
for (const answer of answers) {
  const where = `${answer.method} ${answer.target} -> ${answer.status}`;
  const fault = (text) => faults.push(`${where}: ${text}`);
  const path = answer.target.split('?')[0];
  const template = templateOf(path);
  if (template === null) {
    fault('no such path in the document');
    continue;
  }
  const method = answer.method.toLowerCase() === 'head' ? 'get' : answer.method.toLowerCase();
  const operation = document.paths[template][method];
  if (operation === undefined) {
    // A method the path does not take: each path answers 405, documented on its operations.
    const documented = Object.values(document.paths[template])
      .some((op) => op && op.responses && op.responses[String(answer.status)]);
    if (!documented) {
      fault(`status ${answer.status} documented on no operation of ${template}`);
    }
    continue;
  }
  const response = resolve(operation.responses[String(answer.status)] || operation.responses.default);
  if (response === undefined) {
    fault(`status ${answer.status} not documented for ${method} ${template}`);
    continue;
  }
  for (const header of Object.keys(response.headers || {})) {
    if (answer.headers[header.toLowerCase()] === undefined) {
      fault(`documented header ${header} missing`);
    }
  }
  const content = response.content || {};
  if (answer.body === '' || answer.method === 'HEAD') {
    continue;
  }
  const type = (answer.contentType || '').split(';')[0].trim();
  if (content[type] === undefined) {
    fault(`media type "${type}" not documented (documented: ${Object.keys(content).join(', ') || 'no body'})`);
    continue;
  }
  if (!/json$/.test(type) || content[type].schema === undefined) {
    continue;
  }
  let body;
  try {
    body = JSON.parse(answer.body);
  } catch (error) {
    fault(`body is not JSON: ${error.message}`);
    continue;
  }
  const schemaPath = ['paths', template, method, 'responses',
    operation.responses[String(answer.status)] ? String(answer.status) : 'default'];
  let validate;
  const direct = operation.responses[schemaPath[4]];
  if (direct.$ref) {
    validate = ajv.getSchema('openapi' + direct.$ref + pointer(['content', type, 'schema']).slice(1));
  } else {
    validate = ajv.getSchema('openapi' + pointer([...schemaPath, 'content', type, 'schema']));
  }
  if (!validate) {
    fault('schema could not be compiled');
    continue;
  }
  if (!validate(body)) {
    fault(`body outside the schema: ${ajv.errorsText(validate.errors)} in ${answer.body.slice(0, 300)}`);
  }
}

for (const line of faults) {
  console.log(line);
}
console.log(`${answers.length} answers checked, ${faults.length} outside the document`);
process.exit(faults.length === 0 ? 0 : 1);
