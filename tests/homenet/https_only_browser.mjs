// Headless Chromium with "Always use secure connections" on, the way a
// careful user browses: the https:// index page must open and list the
// file, and an old http:// link to the file must still download it
// (the browser tries https:// on the same port first; a server that
// cannot answer it leaves only the browser's warning page, which a
// download never gets past).
//
// The profile folder is made here: its preferences switch the mode on
// before the browser starts. The browser trusts whatever roots the NSS
// database under $HOME/.pki/nssdb holds.
//
// Usage: node https_only_browser.mjs PROFILE_FOLDER INDEX_URL HTTP_FILE_URL EXPECTED_FILE [blocked]
//   blocked: the http:// link must NOT download (the server speaks no
//   HTTPS), which shows that the mode is really on.
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// playwright-core lives in the browser tests' folder; one npm project.
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const [profile, indexUrl, httpFileUrl, expectedFile, mode] = process.argv.slice(2);
if (!profile || !indexUrl || !httpFileUrl || !expectedFile) {
  console.error('usage: https_only_browser.mjs PROFILE_FOLDER INDEX_URL HTTP_FILE_URL EXPECTED_FILE [blocked]');
  process.exit(2);
}
const expectBlocked = mode === 'blocked';

mkdirSync(join(profile, 'Default'), { recursive: true });
writeFileSync(join(profile, 'Default', 'Preferences'), JSON.stringify({ https_only_mode_enabled: true }));

const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  acceptDownloads: true,
  args: [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

// Opens URL, which should start a download; returns the download or the
// reason the navigation ended without one (e.g. net::ERR_BLOCKED_BY_CLIENT
// for the warning page).
async function download(page, url) {
  const started = page.waitForEvent('download', { timeout: 20000 }).catch(() => null);
  let reason;
  try {
    const response = await page.goto(url, { timeout: 20000 });
    reason = `a page opened instead of a download (status ${response?.status()}, at ${page.url()})`;
  } catch (error) {
    // A navigation that turns into a download ends with an error too
    // ("Download is starting" or net::ERR_ABORTED); the event tells.
    reason = error.message.split('\n')[0];
  }
  const settled = new Promise((resolve) => setTimeout(() => resolve(null), 5000));
  const got = await Promise.race([started, settled]);
  return got ? { download: got } : { reason };
}

let failure = null;
try {
  const page = await context.newPage();
  const name = basename(expectedFile);
  if (!expectBlocked) {
    const response = await page.goto(indexUrl, { timeout: 20000 });
    if (response.status() !== 200) throw new Error(`the index page answered ${response.status()}`);
    if (!page.url().startsWith('https://')) throw new Error(`the index page ended at ${page.url()}`);
    const texts = await page.$$eval('a', (anchors) => anchors.map((a) => a.textContent));
    if (!texts.some((text) => text.includes(name))) {
      throw new Error(`the index page does not list ${name}: ${JSON.stringify(texts)}`);
    }
    console.log(`ok   index ${page.url()} lists ${name}`);
  }

  const got = await download(page, httpFileUrl);
  if (expectBlocked) {
    if (got.download) throw new Error(`${httpFileUrl} downloaded although the mode should block it`);
    console.log(`ok   ${httpFileUrl} blocked: ${got.reason}`);
  } else {
    if (!got.download) throw new Error(`${httpFileUrl} did not download: ${got.reason}`);
    const downloadFailure = await got.download.failure();
    if (downloadFailure) throw new Error(`${got.download.url()} failed: ${downloadFailure}`);
    const bytes = readFileSync(await got.download.path());
    const expected = readFileSync(expectedFile);
    if (Buffer.compare(bytes, expected) !== 0) {
      throw new Error(`${got.download.url()}: ${bytes.length} bytes differ from the ${expected.length} published`);
    }
    console.log(`ok   ${httpFileUrl} downloaded from ${got.download.url()} (${bytes.length} bytes)`);
  }
} catch (error) {
  failure = error.message;
} finally {
  await context.close();
}
if (failure) {
  console.error(`FAIL ${failure}`);
  process.exit(1);
}
