export type LatencyHealth = 'online' | 'degraded' | 'alert';
export type LatencyColour = 'faint' | LatencyHealth;

export interface LatencyLook {
  colour: LatencyColour;
  /** Filled width in percent. */
  width: number;
  text: string;
}

/** A peer's health: relayed or 120 ms and more is an alert, 60 ms and more degraded. */
export function latencyHealth(direct: boolean, latency: number): LatencyHealth {
  if (!direct || latency >= 120) return 'alert';
  if (latency >= 60) return 'degraded';
  return 'online';
}

/** How a peer's latency is drawn: lower latency fills more of the bar. */
export function latencyLook(latency: number, direct: boolean): LatencyLook {
  if (latency < 0) return { colour: 'faint', width: 8, text: '—' };
  const colour = latencyHealth(direct, latency);
  const width = Math.max(8, 100 - Math.min(100, latency / 2.4));
  return { colour, width, text: direct ? `${latency} ms` : '—' };
}
