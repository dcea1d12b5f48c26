// Opens the index page in headless Chromium, follows every link as a user
// would (a click that starts a download) and checks that each download is
// byte-identical to the published file.
//
// Usage: node follow_index_links.mjs URL BASE_FOLDER EXPECTED_LINK_COUNT
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [url, baseFolder, expectedCount] = process.argv.slice(2);
if (!url || !baseFolder || !expectedCount) {
  console.error('usage: follow_index_links.mjs URL BASE_FOLDER EXPECTED_LINK_COUNT');
  process.exit(2);
}

const browser = await chromium.launch({
  // Playwright gives the browser a fresh, temporary profile of its own.
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

let failures = 0;
try {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const response = await page.goto(url);
  if (response.status() !== 200) throw new Error(`index answered ${response.status()}`);

  // The link text is the key as stored; the file lives at BASE_FOLDER + key.
  const links = await page.$$eval('a', (anchors) =>
    anchors.map((a, index) => ({ index, text: a.textContent, href: a.getAttribute('href') })));
  if (links.length !== Number(expectedCount)) {
    throw new Error(`expected ${expectedCount} links, found ${links.length}`);
  }

  for (const link of links) {
    const expected = readFileSync(join(baseFolder, link.text));
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 15000 }),
      page.locator('a').nth(link.index).click(),
    ]);
    const failure = await download.failure();
    if (failure) {
      console.error(`FAIL ${link.text} (${link.href}): ${failure}`);
      failures++;
      continue;
    }
    const got = readFileSync(await download.path());
    if (Buffer.compare(got, expected) !== 0) {
      console.error(`FAIL ${link.text} (${link.href}): ${got.length} bytes differ from ${expected.length}`);
      failures++;
    } else {
      console.log(`ok   ${link.text} -> ${link.href} (${got.length} bytes)`);
    }
  }
} catch (error) {
  console.error(`FAIL ${error.message}`);
  failures++;
} finally {
  await browser.close();
}
console.log(failures === 0 ? 'browser test passed' : `browser test: ${failures} failure(s)`);
process.exit(failures === 0 ? 0 : 1);
