'use strict';

// Static check of the page's markup against its scripts: every element a page
// script looks up by a literal id must stand in index.html, unless it is one
// the scripts create themselves (listed below with the file that creates it).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { RENDERER_DIR, INDEX_HTML } = require('./load-page.js');

// Ids looked up by the scripts but not in the markup, each with the reason.
// A reason of the form "created at run time by <file>" is checked: that file
// must spell the id out.
const RUNTIME_IDS = {
  'toast-container': 'created at run time by renderer.d/10-helpers.js',
};

// The element cache is filled from a list of member names, not literal
// lookups, so its 25 ids are listed here: they must all be static markup.
const ELEMENT_CACHE_IDS = [
  'hostsView', 'terminalView', 'sftpView', 'hostsGrid', 'groupsGrid', 'connectionTabs',
  'terminalsContainer', 'connectionStatus', 'terminalSize', 'loadingOverlay', 'loadingText',
  'hostModal', 'groupModal', 'quickConnectModal', 'settingsModal', 'contextMenu',
  'sftpHostSelectModal', 'sftpHostList', 'sftpFilesLeft', 'sftpFilesRight',
  'sftpPathInputLeft', 'sftpPathInputRight', 'historyView', 'historyList', 'keychainView',
];

function pageScripts() {
  const sources = [];
  const add = (file) => sources.push({ file, code: fs.readFileSync(path.join(RENDERER_DIR, file), 'utf8') });
  for (const file of ['shell-api.js', 'vault-client.js', 'auth-flow.js']) {
    if (fs.existsSync(path.join(RENDERER_DIR, file))) add(file);
  }
  const fragments = path.join(RENDERER_DIR, 'renderer.d');
  if (fs.existsSync(fragments)) {
    for (const name of fs.readdirSync(fragments).filter((n) => n.endsWith('.js')).sort()) add(`renderer.d/${name}`);
  }
  const { document } = new JSDOM(INDEX_HTML).window;
  document.querySelectorAll('script:not([src])').forEach((script, i) => {
    sources.push({ file: `index.html <script> #${i + 1}`, code: script.textContent });
  });
  for (const el of document.querySelectorAll('*')) {
    for (const attr of el.attributes) {
      if (attr.name.startsWith('on')) sources.push({ file: `index.html ${attr.name} attribute`, code: attr.value });
    }
  }
  return sources;
}

// String literals passed as the first argument of a call to `callee`. Template
// literals keep their fixed parts; each `${…}` becomes a NUL so that ids built
// around it are recognised as dynamic.
function literalArguments(code, callee) {
  const out = [];
  const re = new RegExp(`(?:^|[^\\w$.])${callee.replace(/\$/g, '\\$')}\\(\\s*(['"\`])`, 'g');
  const reDotted = new RegExp(`\\.${callee}\\(\\s*(['"\`])`, 'g');
  for (const pattern of callee === '$' || !/^\w+$/.test(callee) ? [re] : [re, reDotted]) {
    let m;
    while ((m = pattern.exec(code))) {
      const quote = m[1];
      let i = m.index + m[0].length;
      let text = '';
      while (i < code.length && code[i] !== quote) {
        if (code[i] === '\\') {
          text += code[i + 1];
          i += 2;
        } else if (quote === '`' && code[i] === '$' && code[i + 1] === '{') {
          let depth = 1;
          i += 2;
          while (i < code.length && depth > 0) {
            if (code[i] === '{') depth++;
            else if (code[i] === '}') depth--;
            i++;
          }
          text += '\u0000';
        } else {
          text += code[i++];
        }
      }
      out.push(text);
    }
  }
  return out;
}

// Functions that only wrap getElementById, e.g. `const $ = (id) => document.getElementById(id)`.
function idHelperNames(code) {
  const names = new Set(['$']);
  const patterns = [
    /function\s+([\w$]+)\s*\(\s*([\w$]+)\s*\)\s*\{\s*return\s+(?:window\.)?document\.getElementById\(\s*\2\s*\)\s*;?\s*\}/g,
    /([\w$]+)\s*=\s*(?:function\s*)?\(?\s*([\w$]+)\s*\)?\s*(?:=>)?\s*\{?\s*(?:return\s+)?(?:window\.)?document\.getElementById\(\s*\2\s*\)/g,
  ];
  for (const re of patterns) {
    let m;
    while ((m = re.exec(code))) names.add(m[1]);
  }
  return names;
}

// Ids that one piece of code looks up by a literal: getElementById, the
// id helpers, and the #ids of selectors that are not built at run time.
function idsInCode(code, helpers) {
  const found = new Set();
  for (const callee of ['getElementById', ...helpers]) {
    for (const text of literalArguments(code, callee)) {
      if (/^[A-Za-z][\w-]*$/.test(text)) found.add(text);
    }
  }
  for (const callee of ['querySelector', 'querySelectorAll', 'closest']) {
    for (const selector of literalArguments(code, callee)) {
      for (const m of selector.matchAll(/#([A-Za-z][\w-]*)/g)) {
        const before = selector[m.index - 1];
        const after = selector[m.index + m[0].length];
        if (before === '\u0000' || after === '\u0000') continue; // built at run time
        found.add(m[1]);
      }
    }
  }
  return found;
}

function referencedIds() {
  const refs = new Map(); // id -> Set of files
  const sources = pageScripts();
  const helpers = new Set();
  for (const { code } of sources) for (const name of idHelperNames(code)) helpers.add(name);
  for (const { file, code } of sources) {
    for (const id of idsInCode(code, helpers)) {
      if (!refs.has(id)) refs.set(id, new Set());
      refs.get(id).add(file);
    }
  }
  return refs;
}

function markupIds() {
  const { document } = new JSDOM(INDEX_HTML).window;
  return [...document.querySelectorAll('[id]')].map((el) => el.id);
}

test('every id the page scripts look up stands in index.html', () => {
  const present = new Set(markupIds());
  const missing = [];
  for (const [id, files] of referencedIds()) {
    if (present.has(id) || Object.prototype.hasOwnProperty.call(RUNTIME_IDS, id)) continue;
    missing.push(`${id} (${[...files].join(', ')})`);
  }
  assert.deepEqual(missing, []);
});

test('the element cache finds all of its members in the markup', () => {
  const present = new Set(markupIds());
  assert.deepEqual(ELEMENT_CACHE_IDS.filter((id) => !present.has(id)), []);
});

test('no id is used twice in the markup', () => {
  const seen = new Set();
  const doubles = markupIds().filter((id) => (seen.has(id) ? true : (seen.add(id), false)));
  assert.deepEqual(doubles, []);
});

test('every run-time id is really created by the file its reason names, and not in the markup', () => {
  const present = new Set(markupIds());
  for (const [id, reason] of Object.entries(RUNTIME_IDS)) {
    assert.equal(present.has(id), false, `${id} is static markup; drop it from the list`);
    const m = /^created at run time by (\S+)$/.exec(reason);
    if (!m) continue;
    const file = path.join(RENDERER_DIR, m[1]);
    assert.ok(fs.existsSync(file), `${m[1]} exists`);
    const code = fs.readFileSync(file, 'utf8');
    assert.ok(code.includes(`'${id}'`) || code.includes(`"${id}"`), `${m[1]} spells out ${id}`);
  }
});

test('the scanner finds literal lookups and skips built ids', () => {
  const code = [
    "document.getElementById('alpha');",
    'document.getElementById("beta");',
    'document.getElementById(`gamma`);',
    'document.getElementById(`pane${side}`);',
    "document.querySelector('#delta .row');",
    "panel.querySelectorAll('#epsilon, #zeta > li');",
    'document.querySelector(`#btn${name}Left`);',
    "const byId = (id) => document.getElementById(id); byId('eta');",
    "$('theta');",
    "el.getAttribute('iota');",
  ].join('\n');
  const found = idsInCode(code, idHelperNames(code));
  assert.deepEqual([...found].sort(), ['alpha', 'beta', 'delta', 'epsilon', 'eta', 'gamma', 'theta', 'zeta']);
});
