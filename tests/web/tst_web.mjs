// The till's web pages in a real browser: Debian's chromium, headless,
// driven by playwright-core, against a real till driven through its control
// channel. Each wait is bounded and says what it saw when it gives up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const require = createRequire(path.join(process.env.TILVARA_NODE_MODULES, 'x.js'));
const { chromium } = require('playwright-core');
const TILVARA = process.env.TILVARA;
const SHOTS = process.env.TILVARA_WEB_SHOTS || '';
const WaitMs = 10000;
// A test that has not ended by then fails, naming itself.
const TestMs = 60000;

const folders = [];
function privateFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tst_web-'));
  folders.push(folder);
  return folder;
}

// n consecutive TCP ports of loopback that nothing listens on now.
async function freePorts(n) {
  const taken = (port) => new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(true));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(false)));
  });
  for (let attempt = 0; attempt < 50; ++attempt) {
    const first = 20000 + Math.floor(Math.random() * 10000);
    let free = true;
    for (let port = first; port < first + n && free; ++port)
      free = !(await taken(port));
    if (free)
      return first;
  }
  throw new Error(`no ${n} free ports in a row found`);
}

// A real till, offscreen, with its control channel and web pages in a folder
// of its own; resolves once it says where its pages are.
function startTill(args, folder = privateFolder()) {
  const env = { ...process.env, XDG_RUNTIME_DIR: folder, QT_QPA_PLATFORM: 'offscreen' };
  const child = spawn(TILVARA, ['--control', ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill(); reject(new Error(`the till never said where its pages are; it said: ${stderr}`)); }, WaitMs);
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const found = /web pages at (http:\S+)/.exec(stderr);
      if (found && !child.resolved) {
        child.resolved = true;
        clearTimeout(timer);
        resolve({
          url: found[1],
          folder,
          stderr: () => stderr,
          // Every action must be taken.
          send(...actions) {
            const sent = spawnSync(TILVARA, actions.flatMap((action) => ['--send', action]),
                                   { env, encoding: 'utf8', timeout: WaitMs });
            assert.equal(sent.status, 0, `--send ${actions.join(', ')}: ${sent.stdout}${sent.stderr}`);
          },
          stop() {
            return new Promise((done) => {
              // Ended already, by itself or by a signal.
              if (child.exitCode !== null || child.signalCode !== null)
                return done(child.exitCode);
              child.once('exit', (code) => done(code));
              child.kill('SIGTERM');
            });
          },
        });
      }
    });
    child.once('exit', (code) => { if (!child.resolved) { clearTimeout(timer); reject(new Error(`the till ended (${code}): ${stderr}`)); } });
  });
}

// Polls what() in the page until check(value) holds.
async function waitFor(page, description, what, check, arg) {
  const deadline = Date.now() + WaitMs;
  let seen;
  for (;;) {
    seen = await page.evaluate(what, arg);
    if (check(seen))
      return seen;
    if (Date.now() > deadline)
      throw new Error(`waited ${WaitMs} ms for ${description}; saw ${JSON.stringify(seen)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const sameJson = (expected) => (seen) => JSON.stringify(seen) === JSON.stringify(expected);

// The live view as a test reads it.
function liveView() {
  return {
    link: document.getElementById('link').textContent,
    rows: [...document.querySelectorAll('#ticket tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
    total: document.getElementById('total').textContent,
    status: document.getElementById('status').textContent,
    stream: [...document.querySelectorAll('#stream .line')].map((line) => line.textContent),
  };
}

let context;
let profile;
before(async () => {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  profile = privateFolder();
  context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 720 },
  });
});

after(async () => {
  await context?.close();
  for (const folder of folders)
    fs.rmSync(folder, { recursive: true, force: true });
});

async function withTill(args, body) {
  const till = await startTill(args);
  try {
    await body(till);
  } finally {
    await till.stop();
  }
}

test('the worked example shows on the page click by click, without a reload', { timeout: TestMs }, async () => {
  const port = await freePorts(1);
  await withTill(['--port', String(port), '--web', '127.0.0.1:0'], async (till) => {
    const page = await context.newPage();
    await page.goto(till.url);
    await waitFor(page, 'the link to the till', liveView, (v) => v.link.startsWith('Connected'));
    await page.evaluate(() => { window.sameDocument = true; });
    const start = 'Tavro Transaction Start↵';
    const steps = [
      [['type 2', 'item Coffee'], [['Coffee', '5', '2', '10']], '10', [start, 'Coffee x 2→→→→$10↵']],
      [['item Sandwich'], [['Coffee', '5', '2', '10'], ['Sandwich', '8', '1', '8']], '18', ['Sandwich x 1→→→→$8↵']],
      [['item Apple Pie'], [['Coffee', '5', '2', '10'], ['Sandwich', '8', '1', '8'], ['Apple Pie', '90', '1', '90']],
       '108', ['Apple Pie x 1→→→→$90↵']],
      [['delete 2'], [['Coffee', '5', '2', '10'], ['Apple Pie', '90', '1', '90']], '100', ['(Delete) Sandwich x 1→→→→$8↵']],
      [['cash 1000'], [], '0', ['↵', 'Total:→→$100↵', 'Paid:→→$1000↵', 'Balance:→→$900↵', '↵', 'Transaction Finish↵']],
    ];
    const stream = [];
    for (const [actions, rows, total, lines] of steps) {
      till.send(...actions);
      stream.push(...lines);
      await waitFor(page, `the ticket, total and stream after ${actions.join(', ')}`, liveView,
                    (v) => sameJson(rows)(v.rows) && v.total === total && sameJson(stream)(v.stream));
    }
    const view = await page.evaluate(liveView);
    assert.equal(view.status, 'Total: $100\nPaid: $1,000\nBalance: $900');
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was loaded again');
    await page.close();
  });
});

test('a page opened in the middle of a sale shows the sale as it stands', { timeout: TestMs }, async () => {
  const port = await freePorts(1);
  await withTill(['--port', String(port), '--web', '127.0.0.1:0'], async (till) => {
    till.send('type 3', 'item Tea', 'item Coffee');
    const page = await context.newPage();
    await page.goto(till.url);
    const view = await waitFor(page, 'the open sale', liveView, (v) => v.rows.length === 2);
    assert.deepEqual(view.rows, [['Tea', '5', '3', '15'], ['Coffee', '5', '1', '5']]);
    assert.equal(view.total, '20');
    assert.deepEqual(view.stream, ['Tavro Transaction Start↵', 'Tea x 3→→→→$15↵', 'Coffee x 1→→→→$5↵']);
    if (SHOTS)
      await page.screenshot({ path: path.join(SHOTS, 'web-live.png') });
    await page.close();
  });
});

test('the store page shows 100 lanes and opens one into the live view', { timeout: TestMs }, async () => {
  const port = await freePorts(100);
  await withTill(['--lanes', '100', '--port', String(port), '--web', '127.0.0.1:0'], async (till) => {
    const page = await context.newPage();
    await page.goto(`${till.url}store`);
    const lanes = () => [...document.querySelectorAll('#lanes .lane')].map((a) => a.textContent);
    const cards = await waitFor(page, '100 lanes', lanes, (seen) => seen.length === 100);
    assert.deepEqual(cards.slice(0, 2), ['Lane 1 no sale open0 sales, 0 clients', 'Lane 2 no sale open0 sales, 0 clients']);
    till.send('lane 7 item Sandwich', 'lane 7 item Coffee', 'lane 42 item Tea', 'lane 42 cash');
    const card = (lane) => document.querySelector(`#lanes .lane[data-lane="${lane}"]`).textContent;
    await waitFor(page, 'lane 7 open', card, (text) => text === 'Lane 7 $13sale open, 2 items0 sales, 0 clients', 7);
    await waitFor(page, 'lane 42 paid', card, (text) => text === 'Lane 42 no sale open1 sales, 0 clients', 42);
    await waitFor(page, 'the store summary', () => document.getElementById('summary').textContent,
                  (text) => text === '100 lanes, 1 sales open, 1 sales so far');
    if (SHOTS)
      await page.screenshot({ path: path.join(SHOTS, 'web-store.png') });
    await page.click('#lanes .lane[data-lane="7"]');
    await page.waitForURL(/\/\?lane=7$/, { timeout: WaitMs });
    const view = await waitFor(page, 'lane 7 in the live view', liveView, (v) => v.rows.length === 2);
    assert.deepEqual(view.rows, [['Sandwich', '8', '1', '8'], ['Coffee', '5', '1', '5']]);
    await page.close();
  });
});

// The pixels of an 8-bit RGBA PNG, as the browser's screenshots are.
function decodePng(buffer) {
  let offset = 8;
  let width = 0, height = 0;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9], body[12]], [8, 6, 0], 'an 8-bit RGBA PNG without interlace');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const left = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      const p = left + up - corner;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      const predicted = [0, left, up, (left + up) >> 1, paeth][filter];
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return { width, height, alpha: (x, y) => pixels[y * stride + x * 4 + 3] };
}

test('the overlay is transparent around its text, and clears after the time its address sets', { timeout: TestMs }, async () => {
  const port = await freePorts(1);
  await withTill(['--port', String(port), '--web', '127.0.0.1:0'], async (till) => {
    const page = await context.newPage();
    await page.goto(`${till.url}overlay?lane=1&clear=2`);
    await waitFor(page, 'the link', () => document.body.dataset.link, (link) => link === 'up');
    const sale = () => [...document.querySelectorAll('#sale div')].map((cell) => cell.textContent);
    await waitFor(page, 'an empty overlay', sale, (cells) => cells.length === 0);
    till.send('type 2', 'item Coffee', 'item Apple Pie');
    await waitFor(page, 'the sale in columns', sale,
                  sameJson(['2 x', 'Coffee', '$10', '1 x', 'Apple Pie', '$90', 'Total', '$100']));
    const shot = await page.screenshot({ omitBackground: true });
    if (SHOTS)
      fs.writeFileSync(path.join(SHOTS, 'web-overlay.png'), shot);
    const png = decodePng(shot);
    assert.equal(png.alpha(0, 0), 0, 'the top left corner is transparent');
    assert.equal(png.alpha(png.width - 1, png.height - 1), 0, 'the bottom right corner is transparent');
    let opaque = 0;
    for (let y = 0; y < png.height; ++y)
      for (let x = 0; x < png.width; ++x)
        opaque += png.alpha(x, y) === 255 ? 1 : 0;
    assert.ok(opaque > 2000, `the text is drawn: ${opaque} opaque pixels`);
    const box = await page.locator('#sale .item').first().boundingBox();
    assert.ok(box.height >= 40, `a large font: the item's line is ${box.height} px high`);

    till.send('cash 100');
    const paid = await waitFor(page, 'the paid sale', sale, (cells) => cells.includes('Paid: $100   Balance: $0'));
    assert.deepEqual(paid.slice(0, 3), ['2 x', 'Coffee', '$10']);
    const ended = Date.now();
    await waitFor(page, 'the overlay to clear', sale, (cells) => cells.length === 0);
    assert.ok(Date.now() - ended >= 1500, `it cleared after ${Date.now() - ended} ms, not the 2 s asked for`);
    await page.close();
  });
});

test('a page that loses the till says so, and comes back with a new till', { timeout: TestMs }, async () => {
  const port = await freePorts(2);
  const first = await startTill(['--port', String(port), '--web', `127.0.0.1:${port + 1}`]);
  const page = await context.newPage();
  try {
    await page.goto(first.url);
    await waitFor(page, 'the link to the till', liveView, (v) => v.link.startsWith('Connected'));
    first.send('item Tea');
    await waitFor(page, 'the sale', liveView, (v) => v.rows.length === 1);
    await first.stop();
    await waitFor(page, 'the page to say the till is gone', liveView,
                  (v) => v.link === 'The till has stopped or cannot be reached; trying again…');
    const second = await startTill(['--port', String(port), '--web', `127.0.0.1:${port + 1}`]);
    try {
      second.send('item Coffee');
      await waitFor(page, 'the new till', liveView,
                    (v) => v.link.startsWith('Connected') && sameJson([['Coffee', '5', '1', '5']])(v.rows));
    } finally {
      await second.stop();
    }
  } finally {
    await first.stop();
    await page.close();
  }
});
