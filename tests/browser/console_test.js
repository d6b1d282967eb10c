// The web console in a real browser: Debian's chromium driven by
// playwright-core, against web_fake_board (the real server and page in
// front of a scripted board).
//
//   node console_test.js PLAYWRIGHT_CORE_DIR CHROMIUM FAKE_BOARD WORK_DIR
//
// Exit 0 when every check holds, 1 at the first that does not (with what
// it saw). Every wait has a bound; none waits for a time.
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const [playwrightDir, chromiumPath, boardPath, workDir] = process.argv.slice(2);
const {chromium} = require(playwrightDir);

const BOUND_MS = 15000;
const HOSTILE = '<img src=x onerror="window.__ran=1">';

function fail(message) {
  throw new Error(message);
}

// The fake board: its output lines as they come, and a wait for one.
function startBoard(tokenFile) {
  const child = spawn(boardPath, ['--token-file', tokenFile], {stdio: ['pipe', 'pipe', 'inherit']});
  const lines = [];
  const waiters = [];
  readline.createInterface({input: child.stdout}).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const waitFor = (test, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the board never said ' + what + '; it said:\n' +
      lines.join('\n'))), BOUND_MS);
    const look = () => {
      const found = lines.find(test);
      if (found !== undefined) {
        clearTimeout(timer);
        resolve(found);
      } else {
        waiters.push(look);
      }
    };
    look();
  });
  return {
    child,
    lines,
    waitFor,
    send: (line) => child.stdin.write(line + '\n'),
    stop: () => child.stdin.end(),
  };
}

async function main() {
  fs.mkdirSync(workDir, {recursive: true});
  const tokenFile = path.join(workDir, 'token');
  const token = require('crypto').randomBytes(32).toString('hex');
  fs.writeFileSync(tokenFile, token + '\n', {mode: 0o600});
  fs.chmodSync(tokenFile, 0o600);

  const board = startBoard(tokenFile);
  const url = (await board.waitFor((l) => l.startsWith('url '), 'its address')).slice(4);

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

    // The login: the page without a session goes to it; a wrong token is
    // told; the right one opens the page.
    await page.goto(url);
    if (!page.url().endsWith('/login')) fail('the page without a session is ' + page.url());
    await page.fill('#token', 'not-the-token');
    await page.click('button[type=submit]');
    await page.waitForSelector('[data-note=failed]:not([hidden])');
    await page.fill('#token', token);
    await page.click('button[type=submit]');
    await page.waitForURL(url);
    await page.waitForSelector('#connection[data-state=live]');
    await page.waitForFunction(() => document.getElementById('s-hold').textContent === '2');

    // A message the board stores appears without a reload, its hostile
    // subject as text, with nothing of it run.
    board.send('store ' + HOSTILE);
    await board.waitFor((l) => l.startsWith('stored '), 'stored');
    const row = page.locator('#report-rows tr.report').filter({hasText: HOSTILE});
    await row.waitFor();
    const subject = await row.locator('td.subject').textContent();
    if (subject !== HOSTILE) fail('the subject is shown as ' + JSON.stringify(subject));
    if ((await page.locator('#report-rows img').count()) !== 0) fail('the subject became an image');
    if (await page.evaluate(() => window.__ran !== undefined)) fail('the subject\'s script ran');
    // The console's summary line shows the subject's first 30 characters.
    await page.locator('#console li').filter({hasText: HOSTILE.slice(0, 30)}).first().waitFor();
    await row.click();
    await page.locator('pre.block').filter({hasText: 'BID$: 1041_DK2XY'}).waitFor();

    // The hold counter moves.
    await page.click('#a-hold');
    await page.waitForFunction(() => document.getElementById('s-hold').textContent === '3');
    await page.waitForFunction(() => document.getElementById('note').textContent.includes('HOLD COUNTER PLUS 1'));

    // The release asks first: Cancel does nothing, OK releases.
    board.send('store-held A held one');
    await page.waitForFunction(() => document.getElementById('s-held').textContent === '1');
    await page.click('#a-release');
    await page.waitForSelector('#confirm[open]');
    await page.click('#confirm-cancel');
    await page.waitForSelector('#confirm:not([open])', {state: 'attached'});
    board.send('note cancel seen');
    await board.waitFor((l) => l === 'noted', 'noted');
    if (board.lines.includes('served release')) fail('the release ran without its confirmation');
    await page.click('#a-release');
    await page.waitForSelector('#confirm[open]');
    await page.click('#confirm-ok');
    await board.waitFor((l) => l === 'served release', 'served release');
    await page.waitForFunction(() => document.getElementById('s-held').textContent === '0');

    // The log and the traffic chart.
    await page.locator('#log-lines').filter({hasText: 'BID$: 1042_DK2XY'}).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#traffic rect.bar').length > 0);

    await page.screenshot({path: path.join(workDir, 'web-console.png'), fullPage: true});
    console.log('screenshot: ' + path.join(workDir, 'web-console.png'));
  } finally {
    await browser.close();
    board.stop();
  }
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
