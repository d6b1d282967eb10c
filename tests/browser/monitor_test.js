// The web console of the real monitor in a real browser: tavelo on the
// demo board with TAVELO_WEB on a loopback port, the simulated BBS
// (bbs_sim) storing a message with a hostile subject, Debian's chromium
// driven by playwright-core.
//
//   node monitor_test.js PLAYWRIGHT_CORE_DIR CHROMIUM TAVELO MAKE_BOARD BBS_SIM DEMO_BOARD WORK_DIR
//
// Exit 0 when every check holds, 1 at the first that does not (with what
// it saw). Every wait has a bound; none waits for a time.
'use strict';

const {spawn, spawnSync} = require('child_process');
const fs = require('fs');
const path = require('path');

const [playwrightDir, chromiumPath, tavelo, makeBoard, bbsSim, demoBoard, workDir] =
  process.argv.slice(2);
const {chromium} = require(playwrightDir);

const BOUND_MS = 15000;
const HOSTILE = '<img src=x onerror="window.__ran=1">';

function fail(message) {
  throw new Error(message);
}

// A child whose lines (of one stream) are kept, with a wait for one; the
// line still open counts as the last (a console note stays open until the
// next line begins).
function watched(child, stream) {
  const lines = [];
  const waiters = [];
  let open = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const parts = (open + chunk).split('\n');
    open = parts.pop();
    lines.push(...parts);
    for (const w of waiters.splice(0)) w();
  });
  const waitFor = (test, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('never saw ' + what + '; saw:\n' +
      lines.join('\n'))), BOUND_MS);
    const look = () => {
      const found = lines.concat(open === '' ? [] : [open]).find(test);
      if (found !== undefined) {
        clearTimeout(timer);
        resolve(found);
      } else {
        waiters.push(look);
      }
    };
    look();
  });
  return {child, lines, waitFor, open: () => open};
}

function ended(child) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    const timer = setTimeout(() => reject(new Error('a child did not end')), BOUND_MS);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

async function main() {
  const board = path.join(workDir, 'board');
  fs.rmSync(board, {recursive: true, force: true});
  fs.mkdirSync(board, {recursive: true});
  const made = spawnSync(makeBoard, [demoBoard, board], {stdio: 'inherit'});
  if (made.status !== 0) fail('make_board failed');

  const env = Object.assign({}, process.env, {
    TAVELO_WEB: '127.0.0.1:0',
    TAVELO_KEYS: 'none',
    TAVELO_REALTIME: '1',
    TAVELO_CHARSET: 'cp437',
  });
  const monitor = spawn(tavelo, ['/O:REPORT.LOG'], {cwd: board, env, stdio: ['ignore', 'pipe', 'pipe']});
  const output = watched(monitor, monitor.stdout);
  const errors = watched(monitor, monitor.stderr);
  const started = await errors.waitFor((l) => l.includes('the web console is at'), 'the start line');
  const url = started.match(/is at (http:\/\/[^;]*\/);/)[1];
  const keyFile = path.join(board, 'TAVELO.key');
  if (!started.includes(keyFile)) fail('the start line names no key file: ' + started);
  const token = fs.readFileSync(keyFile, 'utf8').trim();
  if (started.includes(token)) fail('the start line shows the token');
  if ((fs.statSync(keyFile).mode & 0o777) !== 0o600) fail('the key file is not private');

  const browser = await chromium.launch({executablePath: chromiumPath, headless: true});
  const problems = [];
  try {
    const page = await browser.newPage({viewport: {width: 1280, height: 1000}});
    page.setDefaultTimeout(BOUND_MS);
    page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warning') problems.push(m.type() + ': ' + m.text());
    });
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    page.on('dialog', (d) => {
      problems.push('a dialog of the browser: ' + d.message());
      d.dismiss();
    });
    const text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);

    // The login; then the board as the demo has it (hold counter 2, two
    // messages held), its first cycle on the console.
    await page.goto(url);
    if (!page.url().endsWith('/login')) fail('the page without a session is ' + page.url());
    await page.fill('#token', token);
    await page.click('button[type=submit]');
    await page.waitForURL(url);
    await page.waitForSelector('#connection[data-state=live]');
    await page.waitForFunction(() => document.getElementById('s-hold').textContent === '2');
    await page.waitForFunction(() => document.getElementById('s-held').textContent === '2');
    await page.locator('#console li').filter({hasText: 'END OF HOURLY CYCLE'}).first().waitFor();
    await page.locator('#report-rows tr.report').filter({hasText: 'Re: Sked on 80 m tonight?'})
      .first().waitFor();

    // The BBS stores a held message with a hostile subject: it appears
    // without a reload, as text, with nothing of it run.
    const sim = spawn(bbsSim, ['--dir', board, '--every', '0.2', '--messages', '1', '--seconds', '10',
      '--subject', HOSTILE, '--held', '100', '--rewrite', '0', '--counter', '0', '--edit', '0',
      '--lock', '0', '--gap', '0'], {stdio: 'inherit'});
    if ((await ended(sim)) !== 0) fail('bbs_sim failed');
    const row = page.locator('#report-rows tr.report').filter({hasText: HOSTILE});
    await row.waitFor();
    const subject = await row.locator('td.subject').textContent();
    if (subject !== HOSTILE) fail('the subject is shown as ' + JSON.stringify(subject));
    if ((await page.locator('#report-rows img').count()) !== 0) fail('the subject became an image');
    if (await page.evaluate(() => window.__ran !== undefined)) fail('the subject\'s script ran');
    await page.locator('#console li').filter({hasText: HOSTILE.slice(0, 30)}).first().waitFor();
    await output.waitFor((l) => l.includes(HOSTILE.slice(0, 30)), 'the summary on the console');
    await page.waitForFunction(() => document.getElementById('s-held').textContent === '3');

    // The hold counter moves by one, by the monitor's Ctrl-I (the BBS
    // raised it too when it stored the held message), its note shown.
    const before = Number(await text('s-hold'));
    await page.click('#a-hold');
    await page.waitForFunction((n) => document.getElementById('s-hold').textContent === String(n),
      before + 1);
    await page.waitForFunction(() => document.getElementById('note').textContent.includes('HOLD COUNTER PLUS 1'));
    await output.waitFor((l) => l.includes('[HOLD COUNTER PLUS 1]'), 'the hold note on the console');

    // The release asks first: Cancel releases nothing; OK releases.
    await page.click('#a-release');
    await page.waitForSelector('#confirm[open]');
    await page.click('#confirm-cancel');
    await page.waitForSelector('#confirm:not([open])', {state: 'attached'});
    const status = await page.evaluate(async () => (await fetch('/api/status')).json());
    if (status.held !== 3) fail('after Cancel the board holds ' + status.held + ' held messages');
    if (output.lines.concat([output.open()]).some((l) => l.includes('RELEASED HELD'))) {
      fail('released without its OK');
    }
    await page.click('#a-release');
    await page.waitForSelector('#confirm[open]');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => document.getElementById('s-held').textContent === '0');
    await page.waitForFunction((n) => document.getElementById('s-hold').textContent === String(n),
      before + 1 - 3);
    await page.waitForFunction(() => document.getElementById('note').textContent.includes('RELEASED HELD'));

    // The log, as the monitor wrote it.
    await page.locator('#log-lines').filter({hasText: 'BID$: 1051_DL1ABC'}).waitFor();
    if (await text('s-busy') === '') fail('no busy state shown');

    await page.screenshot({path: path.join(workDir, 'web-console-monitor.png'), fullPage: true});
    console.log('screenshot: ' + path.join(workDir, 'web-console-monitor.png'));
  } finally {
    await browser.close();
    monitor.kill('SIGTERM');
  }
  const status = await ended(monitor);
  if (status !== 0) fail('the monitor ended with ' + status + ':\n' + errors.lines.join('\n'));
  if (problems.length > 0) fail('the browser reported:\n' + problems.join('\n'));
}

main().then(
  () => {
    console.log('browser test passed');
    process.exit(0);
  },
  (e) => {
    console.error('browser test failed: ' + e.message);
    process.exit(1);
  });
