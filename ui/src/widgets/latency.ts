export type LatencyColour = 'faint' | 'alert' | 'degraded' | 'online';

export interface LatencyLook {
  colour: LatencyColour;
  /** Filled width in percent. */
  width: number;
  text: string;
}

/** How a peer's latency is drawn: lower latency fills more of the bar. */
export function latencyLook(latency: number, direct: boolean): LatencyLook {
  if (latency < 0) return { colour: 'faint', width: 8, text: '—' };
  let colour: LatencyColour;
  if (!direct || latency >= 120) colour = 'alert';
  else if (latency >= 60) colour = 'degraded';
  else colour = 'online';
  const width = Math.max(8, 100 - Math.min(100, latency / 2.4));
  return { colour, width, text: direct ? `${latency} ms` : '—' };
}
