// The debug browser of a running kel agent in headless chromium, after the management server's
// login: a wrong password refused, the home page, a link to an object and one to a data object,
// a method form posted with the page's token and without it, and no page holding the password
// or a session id.
// Usage: node agent-browse-suite.js WORK_DIR BASE_URL USER PASSWORD [SECRET...]
// (WORK_DIR holds node_modules; each SECRET, such as the management session's cookie, must be
// in no page either).
'use strict';

const { execFileSync } = require('child_process');
const path = require('path');

const [workDir, base, user, password, ...otherSecrets] = process.argv.slice(2);
const { chromium } = require(path.join(workDir, 'node_modules', 'playwright-core'));

const STEP_MS = 15000;
const SUITE_MS = 150000;
const SESSION_COOKIE = 'zembla_debug_session';

const failures = [];
function check(holds, what) {
  if (!holds) failures.push(what);
  console.log((holds ? 'ok: ' : 'FAILED: ') + what);
}

function findChromium() {
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Every response body the context reads, kept for the secrets check at the end.
function recordBodies(context) {
  const bodies = { texts: [], pending: [] };
  context.on('response', (response) => {
    bodies.pending.push(response.text().then((text) => bodies.texts.push(text), () => {}));
  });
  return bodies;
}

// The status of the answer to `url`, opened in `page`: Chromium ends a navigation that is
// answered 401 with an empty body as an error.
async function statusOf(page, url) {
  const [answer] = await Promise.all([
    page.waitForResponse((r) => r.url() === url),
    page.goto(url).catch(() => null),
  ]);
  return answer.status();
}

// A POST of `body` to the form's action from the page itself, as a forged form would send it.
function postFromPage(page, action, body) {
  return page.evaluate(async ([url, text]) => {
    const answer = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: text,
    });
    return { status: answer.status, reason: answer.statusText, text: await answer.text() };
  }, [action, body]);
}

async function wrongPassword(browser) {
  const context = await browser.newContext({
    httpCredentials: { username: user, password: password + '-wrong' },
  });
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_MS);
    const status = await statusOf(page, base + '/mobkel');
    check(status === 401, 'a wrong password is refused with 401 (got ' + status + ')');
  } finally {
    await context.close();
  }
}

async function rightPassword(browser) {
  const context = await browser.newContext({ httpCredentials: { username: user, password } });
  const bodies = recordBodies(context);
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_MS);

    const status = await statusOf(page, base + '/mobkel');
    check(status === 200, 'the home page opens with the right password (got ' + status + ')');
    if (status !== 200) return;
    const roots = await page.locator('span.property strong').allTextContents();
    check(roots.includes('kelService') && roots.includes('kelLogServiceManager'),
        'the home page lists the service object and the log-service manager: ' + roots.join(','));

    // The home page shows each root whole: its data objects and the objects it refers to are
    // links.
    await Promise.all([page.waitForNavigation(),
      page.locator('a[href$="?moid=kelService&doPath=about"]').click()]);
    const about = await page.content();
    check(page.url().includes('doPath=about') && about.includes('Zembla Kelvane'),
        'the link to the data object "about" shows the product record');
    await page.goBack();
    await Promise.all([page.waitForNavigation(),
      page.locator('a[href$="?moid=qora%2dprofiler"]').click()]);
    check((await page.locator('span.property strong').first().textContent()) === 'qora-profiler',
        'the link to the profiler opens its object page');
    await page.goBack();

    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      page.locator('a', { hasText: 'RetrieveClusterInfo' }).first().click(),
    ]);
    await popup.waitForLoadState();
    popup.setDefaultTimeout(STEP_MS);
    check(popup.url().includes('method=retrieveClusterInfo'),
        'the method link opens the method page: ' + popup.url());
    const form = popup.locator('form[name="method"]');
    const action = await form.evaluate((f) => f.action);
    const token = await popup.locator('input[name="zembla-session-nonce"]').inputValue();
    check(token !== '', 'the method form carries a token');

    await Promise.all([popup.waitForNavigation(),
      popup.locator('a', { hasText: 'Invoke Method' }).click()]);
    const invoked = await popup.content();
    check(invoked.includes('Method Invocation Result: CsiClusterInfo') &&
        invoked.includes('<td class="c2">clusterState</td>'),
        'the form with the page\'s token runs the method');

    for (const [what, body] of [['without a token', ''],
      ['with a forged token', 'zembla-session-nonce=' + encodeURIComponent(token + 'x')]]) {
      const forged = await postFromPage(popup, action, body);
      check(forged.status === 403 &&
          forged.reason === 'Forbidden: Possible Cross-Site Request Forgery' &&
          forged.text.includes('Possible XSRF (Cross-Site Request Forgery) detected.'),
          'a post ' + what + ' is refused: ' + forged.status + ' ' + forged.reason);
    }
    const own = await postFromPage(popup, action,
        'zembla-session-nonce=' + encodeURIComponent(token));
    check(own.status === 200 && own.text.includes('Method Invocation Result: CsiClusterInfo'),
        'the same post with the page\'s token runs the method: ' + own.status);

    const cookies = (await context.cookies()).filter((c) => c.name === SESSION_COOKIE);
    check(cookies.length === 1 && cookies[0].value !== '', 'the browser holds its session cookie');
    const secrets = [password, ...cookies.map((c) => c.value), ...otherSecrets]
        .filter((secret) => secret !== '');
    await Promise.all(bodies.pending);
    const pages = bodies.texts.concat([await page.content(), await popup.content()]);
    const leaks = pages.filter((text) => secrets.some((secret) => text.includes(secret)));
    check(pages.length >= 8 && leaks.length === 0, 'no page holds the password or a session id (' +
        pages.length + ' read, ' + leaks.length + ' holding one)');
  } finally {
    await context.close();
  }
}

async function main() {
  let browser;
  const watchdog = setTimeout(() => {
    console.log('FAILED: the suite took longer than ' + SUITE_MS / 1000 + ' s');
    process.exit(1);
  }, SUITE_MS);
  try {
    browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    await wrongPassword(browser);
    await rightPassword(browser);
  } catch (error) {
    check(false, String(error && error.stack || error));
  } finally {
    if (browser) await browser.close().catch(() => {});
    clearTimeout(watchdog);
  }
  console.log(failures.length === 0 ? 'all checks passed' : failures.length + ' check(s) failed');
  process.exit(failures.length === 0 ? 0 : 1);
}

main();
