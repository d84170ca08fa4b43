// From an action to the browser's page: the till's item button clicked
// through its control channel, until the live view in Debian's chromium
// (driven by playwright-core, as the tests do) shows the item's line; the
// reference is the same action until a TCP client of the same till has the
// line. Each action opens a sale, which is cancelled between two, untimed.
//
// Both ends are timed on the machine's clock: performance.timeOrigin plus
// performance.now(), in this process and in the page alike.
//
//   node bench/bench_web.mjs TILVARA NODE_MODULES [SAMPLES]
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const [tilvara, modules, samplesText] = process.argv.slice(2);
const samples = Number(samplesText || 40);
const require = createRequire(path.join(path.resolve(modules), 'x.js'));
const { chromium } = require('playwright-core');
const now = () => performance.timeOrigin + performance.now();
const WaitMs = 10000;

// Polls what(arg) in the page until it gives something; the page's own
// policy allows no evaluated strings, so no waitForFunction.
async function pageValue(page, what, arg, description) {
  const deadline = Date.now() + WaitMs;
  for (;;) {
    const value = await page.evaluate(what, arg);
    if (value !== undefined && value !== null && value !== false)
      return value;
    if (Date.now() > deadline)
      throw new Error(`no ${description} in the page within ${WaitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

function fail(why) {
  throw new Error(why);
}

// Resolves with what check() finds in the text that arrives, within WaitMs.
function waitIn(source, check, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${WaitMs} ms`)), WaitMs);
    const poll = () => {
      const found = check();
      if (found !== undefined) {
        clearTimeout(timer);
        source.off('data', poll);
        resolve(found);
      }
    };
    source.on('data', poll);
    poll();
  });
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'bench_web-'));
const port = 31500;
const till = spawn(tilvara, ['--port', String(port), '--control', '--web', '127.0.0.1:0'],
                   { env: { ...process.env, XDG_RUNTIME_DIR: folder }, stdio: ['ignore', 'ignore', 'pipe'] });
let stderr = '';
till.stderr.on('data', (chunk) => { stderr += chunk; });
let browser;
try {
  const url = await waitIn(till.stderr, () => /web pages at (http:\S+)/.exec(stderr)?.[1], 'web pages');
  await waitIn(till.stderr, () => (stderr.includes('control channel on') ? true : undefined), 'control channel');

  let wire = '';
  const client = net.connect(port, '127.0.0.1');
  client.on('data', (chunk) => { wire += chunk; });
  let answers = '';
  const control = net.connect(path.join(folder, 'tilvara-control'));
  control.on('data', (chunk) => { answers += chunk; });
  const act = async (line) => {
    const before = answers.length;
    control.write(`${line}\n`);
    await waitIn(control, () => (answers.length > before && answers.endsWith('\n') ? true : undefined), `answer to ${line}`);
    if (!answers.slice(before).startsWith('ok'))
      fail(`the till answered ${answers.slice(before)} to ${line}`);
  };

  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.goto(url);
  await pageValue(page, () => document.getElementById('link').textContent.startsWith('Connected'), null, 'link');
  // The page notes when each line of the stream is first shown.
  await page.evaluate(() => {
    window.shown = [];
    new MutationObserver(() => {
      const lines = document.querySelectorAll('#stream .line');
      const last = lines[lines.length - 1];
      if (last && last.textContent.startsWith('Coffee x 1') && last.dataset.timed !== '1') {
        last.dataset.timed = '1';
        window.shown.push(performance.timeOrigin + performance.now());
      }
    }).observe(document.getElementById('stream'), { childList: true, subtree: true, characterData: true });
  });

  const toWire = [];
  const toPage = [];
  for (let i = 0; i <= samples; ++i) {
    const seen = wire.length;
    const at = now();
    const acted = act('item Coffee');
    const wired = await waitIn(client, () => (wire.indexOf('Coffee x 1', seen) >= 0 ? now() : undefined), 'item line');
    await acted;
    const shown = await pageValue(page, (n) => (window.shown.length > n ? window.shown[n] : undefined), i, 'item line');
    // The first action warms every path up and is not counted.
    if (i > 0) {
      toWire.push(wired - at);
      toPage.push(shown - at);
    }
    await act('cancel');
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const [page_, wire_] = [median(toPage), median(toWire)];
  console.log(`web/action-to-page  median ${page_.toFixed(2)} ms over ${samples} actions`);
  console.log(`web/action-to-wire  median ${wire_.toFixed(2)} ms over ${samples} actions`);
  console.log('\nRatio of medians (subject / reference)       subject    reference    ratio');
  console.log(`action to the page, against to the wire ${page_.toFixed(2).padStart(10)} ms ${wire_.toFixed(2).padStart(9)} ms`
              + ` ${(page_ / wire_).toFixed(2).padStart(7)}x`);
  client.destroy();
  control.destroy();
} catch (error) {
  console.error(`bench_web: ${error.message}; the till said: ${stderr}`);
  process.exitCode = 1;
} finally {
  await browser?.close();
  till.kill('SIGTERM');
  fs.rmSync(folder, { recursive: true, force: true });
}
