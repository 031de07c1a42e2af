// The grammar check of the helper's PowerShell scripts: runs the generator given as the first
// argument (psscripts), parses every script it prints with tree-sitter's PowerShell grammar and
// fails when a script does not parse, or when a value does not come out as the string literal it
// was put into. Its packages come from the npm registry through scripts/install-deps.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';

// The grammar is a megabyte of WebAssembly. V8 would also compile it a second time, optimised, on
// a background thread that Node waits for at exit: minutes on a busy machine, for no gain in a
// run this short. The baseline compiler alone serves.
v8.setFlagsFromString('--liftoff-only');

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, 'package.json'));

let Parser, Language, Query, grammar;
try {
  ({ Parser, Language, Query } = await import(require.resolve('web-tree-sitter')));
  grammar = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
} catch (e) {
  console.error(`the PowerShell grammar is not installed in ${here}/node_modules: run scripts/install-deps (${e.message})`);
  process.exit(1);
}
await Parser.init();
const language = await Language.load(grammar);
const parser = new Parser();
parser.setLanguage(language);
// Queries run inside the grammar's WebAssembly; walking the tree node by node from JavaScript is
// far slower.
const literalQuery = new Query(language, '(verbatim_string_characters) @literal');
const errorQuery = new Query(language, '(ERROR) @error');

// PowerShell ends a single-quoted string at any of the five single quotes (' and U+2018 to
// U+201B), and two in a row stand for one. The grammar knows only the ASCII one, so the value is
// read here the way PowerShell itself reads it; a lone quote inside would have ended the string.
const quotes = new Set(["'", '\u2018', '\u2019', '\u201A', '\u201B']);
function literalValue(text) {
  const chars = [...text];
  if (chars.length < 2 || !quotes.has(chars[0]) || !quotes.has(chars[chars.length - 1])) return null;
  let value = '';
  for (let i = 1; i < chars.length - 1; i++) {
    if (quotes.has(chars[i])) {
      if (i + 1 >= chars.length - 1 || !quotes.has(chars[i + 1])) return null;
      value += chars[i];
      i++;
    } else {
      value += chars[i];
    }
  }
  return value;
}


const generator = process.argv[2];
if (!generator) {
  console.error('usage: node check.mjs <psscripts>');
  process.exit(2);
}
const cases = JSON.parse(execFileSync(generator, { encoding: 'utf8', maxBuffer: 64 << 20 }));
let failed = 0;
for (const c of cases) {
  const tree = parser.parse(c.script);
  const faults = [];
  if (tree.rootNode.hasError) {
    const at = errorQuery.captures(tree.rootNode)[0]?.node;
    faults.push(`does not parse near ${JSON.stringify(at ? at.text.slice(0, 80) : 'a missing token')}`);
  }
  const found = literalQuery.captures(tree.rootNode).map((capture) => literalValue(capture.node.text));
  if (found.includes(null)) faults.push('a single-quoted string would end early at a typographic quote');
  for (const want of c.literals) {
    const n = found.filter((v) => v === want.value).length;
    if (n !== want.count) faults.push(`${JSON.stringify(want.value)} is ${n} string literals, not ${want.count}`);
  }
  if (faults.length) {
    failed++;
    console.log(`FAIL ${c.name}\n  ${faults.join('\n  ')}`);
  }
  tree.delete();
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
