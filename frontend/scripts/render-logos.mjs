// Renders the logo SVGs into the 960 × 330 PNGs the bundle carries, through Debian's Chromium
// so the Chinese glyphs come from the installed CJK font. Run by hand after editing a logo:
//   node scripts/render-logos.mjs
import { readFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = (p) => fileURLToPath(new URL(p, import.meta.url))
const logos = [
  ['../logo/logo.svg', '../src/assets/logo.png'],
  ['../logo/logo-white.svg', '../src/assets/logo-white.png'],
]

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' })
try {
  const page = await browser.newPage({ viewport: { width: 960, height: 330 } })
  for (const [svg, png] of logos) {
    const markup = await readFile(here(svg), 'utf8')
    await page.setContent(`<html><body style="margin:0;background:transparent">${markup}</body></html>`)
    await page.locator('svg').screenshot({ path: here(png), omitBackground: true })
  }
} finally {
  await browser.close()
}
