// The debug browser in headless chromium: pages, links, folds, method forms, secrets and
// hostile ids, against the fixture program on a loopback port.
// Usage: node browse-suite.js WORK_DIR FIXTURE_PROGRAM (WORK_DIR holds node_modules).
'use strict';

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const os = require('os');

const [workDir, fixtureProgram] = process.argv.slice(2);
const { chromium } = require(path.join(workDir, 'node_modules', 'playwright-core'));

const USER = 'tester';
const PASSWORD = 'Tp4-browse-pass';
const MARKER = 'Zq9SecretMarker';
const HOSTILE_ID = 'a\'b"<i>x';
const STEP_MS = 10000;

const failures = [];
function check(holds, what) {
  if (!holds) {
    failures.push(what);
    console.log('FAILED: ' + what);
  } else {
    console.log('ok: ' + what);
  }
}

function findChromium() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Starts the fixture with its own configuration; resolves with the process and its port.
function startFixture(scratch) {
  const config = path.join(scratch, 'kel.cfg');
  fs.mkdirSync(path.join(scratch, 'log'));
  fs.writeFileSync(config, '<?xml version="1.0"?>\n<ConfigRoot><log><directory>' +
      path.join(scratch, 'log') + '</directory><name>browse</name><outputToConsole>false' +
      '</outputToConsole></log></ConfigRoot>\n');
  const child = spawn(fixtureProgram, [config], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the fixture did not start')), STEP_MS);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /PORT (\d+)/.exec(text);
      if (found) {
        clearTimeout(timer);
        resolve({ child, port: Number(found[1]) });
      }
    });
    child.on('exit', (code) => reject(new Error('the fixture exited with ' + code)));
  });
}

async function run(base, context, bodies) {
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  const dialogs = [];
  context.on('page', (p) => p.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); }));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });

  // Home: both roots.
  await page.goto(base + '/mobkel');
  const ids = await page.locator('span.property strong').allTextContents();
  check(ids.includes('shelf-1') && ids.includes(HOSTILE_ID), 'the home page lists both roots');

  // Object page: sorted properties; declaration order in the nalva view.
  const names = async () => page.locator('table:has(th:text-is("Name")) > tbody > tr > td.c2')
      .allTextContents();
  await page.goto(base + '/mobkel/?moid=shelf-1');
  const sorted = (await names()).filter((n) => n !== '');
  check(JSON.stringify(sorted.slice(0, 8)) === JSON.stringify(
      ['credentials', 'entries', 'name', 'names', 'note', 'peer', 'slots', 'values']),
      'properties are sorted by name: ' + sorted.slice(0, 8).join(','));
  await page.goto(base + '/mobkel/?moid=shelf-1&nalva=1');
  const declared = (await names()).filter((n) => n !== '');
  check(JSON.stringify(declared.slice(0, 8)) === JSON.stringify(
      ['name', 'names', 'credentials', 'entries', 'slots', 'peer', 'note', 'values']),
      'the nalva view keeps declaration order: ' + declared.slice(0, 8).join(','));
  check(await page.locator('textarea').count() === 0, 'the nalva view has no hidden data area');

  // A reference opens its object.
  await page.goto(base + '/mobkel/?moid=shelf-1');
  await page.locator('a', { hasText: 'vm-12' }).first().click();
  await page.waitForLoadState();
  check((await page.locator('span.property strong').first().textContent()) === 'vm-12',
      'the reference link opens its object');

  // Five of seven names, then all of them, and the link reads "(less...)".
  await page.goto(base + '/mobkel/?moid=shelf-1');
  const namesRow = page.locator('tr', { has: page.locator('td.c2', { hasText: /^names$/ }) });
  const visibleNames = async () => {
    let count = 0;
    for (const cell of await namesRow.locator('td.clean').all()) {
      const text = (await cell.textContent()).trim();
      if (/^n\d$/.test(text) && await cell.isVisible()) count++;
    }
    return count;
  };
  check(await visibleNames() === 5, 'five of seven items show');
  const more = namesRow.locator('a', { hasText: '(more...)' });
  await more.click();
  check(await visibleNames() === 7, '"(more...)" shows all seven');
  check((await namesRow.locator('tfoot a').textContent()) === '(less...)',
      'the fold link reads "(less...)"');

  // Secrets: "(not shown)" has nothing behind it.
  await page.goto(base + '/mobkel/?moid=shelf-1&doPath=credentials');
  const hidden = page.locator('td', { hasText: '(not shown)' }).first();
  await hidden.click();
  check(!(await page.content()).includes(MARKER), 'no secret in the DOM after a click');

  // The method window: templates, invocation, the fault of an empty int.
  await page.goto(base + '/mobkel/?moid=shelf-1');
  const [popup] = await Promise.all([
    context.waitForEvent('page'),
    page.locator('a', { hasText: 'ApplySpec' }).click(),
  ]);
  await popup.waitForLoadState();
  popup.setDefaultTimeout(STEP_MS);
  check(popup.url().includes('moid=shelf-1') && popup.url().includes('method=apply'),
      'the method link opens the method page');
  check(await popup.evaluate(() => window.name) === 'methodInvocation',
      'the method page opens in the window "methodInvocation"');
  const template = await popup.locator('textarea[name="spec"]').inputValue();
  check(template.includes('<spec') && template.includes('<!-- optional -->'),
      'the data-object parameter holds its template');
  await popup.locator('input[name="count"]').fill('21');
  await Promise.all([popup.waitForNavigation(), popup.locator('a', { hasText: 'Invoke Method' })
      .click()]);
  const answer = await popup.content();
  check(answer.includes('Method Invocation Result: int') && answer.includes('Return value') &&
      answer.includes('<td>42</td>'), '"Invoke Method" shows the int result');
  await popup.locator('input[name="count"]').fill('');
  await popup.locator('textarea[name="spec"]').fill('<spec><label>say "hi"</label></spec>');
  const [faultResponse] = await Promise.all([popup.waitForNavigation(),
    popup.locator('a', { hasText: 'Invoke Method' }).click()]);
  const fault = await faultResponse.text();
  check(fault.includes('Method Invocation Result: InvalidArgument') && fault.includes('count'),
      'an empty required int answers InvalidArgument');
  check(fault.includes('say &quot;hi&quot;') &&
      (await popup.locator('textarea[name="spec"]').inputValue()).includes('say "hi"'),
      'the typed values are kept');
  await popup.close();

  // Hostile ids and keys: text, not markup, and no script runs.
  const hostileUrl = base + '/mobkel/?moid=' + encodeURIComponent(HOSTILE_ID);
  await page.goto(hostileUrl);
  check(await page.locator('i').count() === 0 && await page.locator('b').count() === 0,
      'no <i> or <b> element appears');
  check(await page.locator('img').count() === 0, 'an injected image is text');
  check((await page.locator('span.property strong').first().textContent()) === HOSTILE_ID,
      'the hostile id reads as text');
  await page.goto(hostileUrl + '&doPath=entries');
  check(await page.locator('b').count() === 0 && await page.locator('img').count() === 0,
      'hostile keys stay text on the data path');
  await page.goto(hostileUrl);
  const [hostilePopup] = await Promise.all([
    context.waitForEvent('page'),
    page.locator('a', { hasText: 'ApplySpec' }).click(),
  ]);
  await hostilePopup.waitForLoadState();
  const header = await hostilePopup.locator('span.property strong').first().textContent();
  check(header === HOSTILE_ID, 'the hostile id\'s method link opens its own method page');
  const pwned = await page.evaluate(() => window.pwned) ||
      await hostilePopup.evaluate(() => window.pwned);
  check(!pwned && dialogs.length === 0, 'no injected script runs');
  await hostilePopup.close();

  await Promise.all(bodies.pending);
  check(bodies.seen > 0 && !bodies.leaked, 'the secret marker is in no response body (' +
      bodies.seen + ' read)');
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-browse-'));
  let fixture;
  let context;
  const watchdog = setTimeout(() => {
    console.log('FAILED: the suite took longer than 180 s');
    if (fixture) fixture.child.kill('SIGKILL');
    process.exit(1);
  }, 180000);
  try {
    fixture = await startFixture(scratch);
    context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
      executablePath: findChromium(),
      headless: true,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      httpCredentials: { username: USER, password: PASSWORD },
    });
    const bodies = { seen: 0, leaked: false, pending: [] };
    context.on('response', (response) => {
      bodies.pending.push(response.text().then((text) => {
        bodies.seen++;
        if (text.includes(MARKER)) bodies.leaked = true;
      }, () => {}));
    });
    await run('http://127.0.0.1:' + fixture.port, context, bodies);
  } catch (error) {
    failures.push(String(error && error.stack || error));
    console.log('FAILED: ' + (error && error.stack || error));
  } finally {
    if (context) await context.close().catch(() => {});
    if (fixture) {
      fixture.child.stdin.end();
      const ended = new Promise((resolve) => fixture.child.on('exit', resolve));
      const late = setTimeout(() => fixture.child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(late);
    }
    clearTimeout(watchdog);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(failures.length === 0 ? 'all checks passed' : failures.length + ' check(s) failed');
  process.exit(failures.length === 0 ? 0 : 1);
}

main();
