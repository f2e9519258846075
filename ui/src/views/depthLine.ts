export const DEPTH_W = 900;
export const DEPTH_H = 44;

/** y of the decorative wave at x; the amplitude fades in over the first and out over the last 120px. */
export function waveY(x: number): number {
  const env = Math.min(1, x / 120) * Math.min(1, (DEPTH_W - x) / 120);
  return 22 - (6 * Math.sin(x / 70) + 2.5 * Math.sin(x / 23)) * env;
}

/** Draws the depth line in the current palette; does nothing without a canvas or a 2D context. */
export function drawDepthLine(canvas: HTMLCanvasElement | null | undefined): void {
  if (!canvas) return;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas.getContext('2d');
  } catch {
    ctx = null;
  }
  if (!ctx) return;
  ctx.clearRect(0, 0, DEPTH_W, DEPTH_H);
  const css = getComputedStyle(document.documentElement);
  const harbor = css.getPropertyValue('--harbor').trim();
  const faint = css.getPropertyValue('--faint').trim();

  ctx.strokeStyle = faint;
  ctx.globalAlpha = 0.35;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 0; x < DEPTH_W; x += 26) {
    ctx.moveTo(x, 22);
    ctx.lineTo(x, 22 + (x % 78 === 0 ? 7 : 3));
  }
  ctx.stroke();

  ctx.globalAlpha = 1;
  ctx.strokeStyle = harbor;
  ctx.lineWidth = 2;
  ctx.beginPath();
  for (let x = 0; x <= DEPTH_W; x += 4) {
    const y = waveY(x);
    if (x === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  }
  ctx.stroke();
}
