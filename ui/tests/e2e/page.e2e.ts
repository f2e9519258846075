// The built page itself: the form the native shell embeds, and the style rules that only a real
// browser applies (palettes by attribute, reduced motion).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { report, snapshot } from '../fixtures';
import { distDir, openApp, type AppSession } from './harness';

describe('built files', () => {
  it('are one page, one script module and one style sheet, with nothing inline', () => {
    const dist = distDir();
    const assets = readdirSync(join(dist, 'assets')).sort();
    expect(assets).toHaveLength(2);
    const js = assets.find((f) => /^index-[A-Za-z0-9_-]{8}\.js$/.test(f));
    const css = assets.find((f) => /^index-[A-Za-z0-9_-]{8}\.css$/.test(f));
    expect(js && css).toBeTruthy();
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    const tags = [...html.matchAll(/<([a-z!][a-z0-9]*)([^>]*)>/gi)].map((m) => [m[1].toLowerCase(), m[2].trim()]);
    expect(tags).toEqual([
      ['!doctype', 'html'],
      ['html', 'lang="en"'],
      ['head', ''],
      ['meta', 'charset="UTF-8" /'],
      ['meta', 'name="viewport" content="width=device-width, initial-scale=1.0" /'],
      ['title', ''],
      ['script', `type="module" crossorigin src="/assets/${js}"`],
      ['link', `rel="stylesheet" crossorigin href="/assets/${css}"`],
      ['body', ''],
      ['div', 'id="app"'],
    ]);
    expect(html).toContain('<title>QuellMar</title>');
    expect(html).toMatch(/<div id="app"><\/div>/);
    expect(html).not.toMatch(/style=|<style/);
  });
});

describe('style in the browser', () => {
  let app: AppSession | undefined;
  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  const healthy = { replies: { set_poll_intervals: null, get_snapshot: snapshot(), wizard_status: report() } };

  it('dark applies without the attribute and with "dark"; only "light" selects light', async () => {
    app = await openApp({ bridge: healthy, colorScheme: 'light' });
    const { page } = app;
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    const surface = (attr: string | null) =>
      page.evaluate((a) => {
        const root = document.documentElement;
        if (a === null) root.removeAttribute('data-theme');
        else root.setAttribute('data-theme', a);
        return getComputedStyle(root).getPropertyValue('--surface').trim().toLowerCase();
      }, attr);
    // The desktop prefers light, so the system theme is light.
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    expect(await surface('light')).toBe('#ffffff');
    expect(await surface(null)).toBe('#111c24');
    expect(await surface('dark')).toBe('#111c24');
    expect(await surface('Light')).toBe('#111c24');
    expect(app.violations).toEqual([]);
  });

  it('reduced motion switches off every transition and the beacon pulse', async () => {
    for (const motion of ['no-preference', 'reduce'] as const) {
      app = await openApp({ bridge: healthy, reducedMotion: motion });
      const { page } = app;
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
      const look = await page.evaluate(() => {
        const pulse = document.querySelector('.node-row .pulse');
        const btn = document.querySelector('nav button')!;
        return {
          body: getComputedStyle(document.body).transitionDuration,
          button: getComputedStyle(btn).transitionDuration,
          pulse: pulse ? getComputedStyle(pulse).display : 'missing',
        };
      });
      if (motion === 'reduce') {
        expect(look.body.split(', ').every((d) => d === '0s')).toBe(true);
        expect(look.button.split(', ').every((d) => d === '0s')).toBe(true);
        expect(look.pulse).toBe('none');
      } else {
        expect(look.body).toContain('0.35s');
        expect(look.button).toContain('0.15s');
        expect(look.pulse).toBe('block');
        // The beat is drawn in steps: a visible halo that grows (scale) and fades (opacity).
        const frames = new Set<string>();
        await expect
          .poll(async () => {
            frames.add(await page.evaluate(() => {
              const p = document.querySelector<HTMLElement>('.node-row .pulse')!;
              return p.style.visibility === 'visible' ? `${p.style.transform} ${p.style.opacity}` : 'rest';
            }));
            return [...frames].filter((f) => f !== 'rest').length;
          })
          .toBeGreaterThan(1);
      }
      await app.close();
      app = undefined;
    }
  });

  it('a theme switch fades the frame and the cards with the body, and only for the switch', async () => {
    app = await openApp({ bridge: healthy });
    const { page } = app;
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    const durations = () =>
      page.evaluate(() =>
        ['.frame', '.rail', '.card, .tile', 'nav button'].map((sel) => getComputedStyle(document.querySelector(sel)!).transitionDuration),
      );
    // At rest the surfaces carry no colour transition of their own.
    expect((await durations()).slice(0, 3)).toEqual(['0s', '0s', '0s']);
    // The fade lasts 350 ms; the page itself samples the surfaces the moment it starts.
    await page.evaluate(() => {
      const w = window as unknown as { __during?: string[] };
      new MutationObserver((_, obs) => {
        if (!document.documentElement.classList.contains('theme-fade')) return;
        w.__during = ['.frame', '.rail', '.card, .tile', 'nav button'].map((sel) => getComputedStyle(document.querySelector(sel)!).transitionDuration);
        obs.disconnect();
      }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    });
    await page.getByRole('button', { name: 'Toggle light and dark theme' }).click();
    const during = await page.evaluate(() => (window as unknown as { __during?: string[] }).__during ?? []);
    expect(during).toHaveLength(4);
    expect(during.every((d) => d.split(', ').every((x) => x === '0.35s'))).toBe(true);
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('theme-fade'))).toBe(false);
    expect((await durations())[3]).toContain('0.15s');
  });
});
