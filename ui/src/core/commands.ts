// One thin wrapper per native command the page uses. Each resolves with the command's reply and
// rejects with its error value (an ErrorPayload, or the shell's plain-text refusal).
import { invoke } from './bridge';
import type {
  LifecycleSettings,
  Moon,
  Network,
  NetworkSetting,
  NodeSettings,
  NotificationPrefs,
  ServiceAction,
  UiSnapshot,
  WizardReport,
} from './types';

export const getSnapshot = () => invoke<UiSnapshot>('get_snapshot');

export const joinNetwork = (nwid: string) => invoke<Network>('join_network', { nwid });

export const leaveNetwork = (nwid: string) => invoke<unknown>('leave_network', { nwid });

export const setNetworkSetting = (nwid: string, setting: NetworkSetting, value: boolean) =>
  invoke<Network>('set_network_setting', { nwid, setting, value });

export const serviceCtl = (action: ServiceAction) => invoke<unknown>('service_ctl', { action });

export const wizardStatus = () => invoke<WizardReport>('wizard_status');

export const bootstrapToken = () => invoke<unknown>('bootstrap_token');

export const setPollIntervals = (visibleMs: number, hiddenMs: number) =>
  invoke<unknown>('set_poll_intervals', { visibleMs, hiddenMs });

export const getNodeSettings = () => invoke<NodeSettings>('get_node_settings');

export const applyNodeSettings = (settings: NodeSettings) =>
  invoke<unknown>('apply_node_settings', { settings });

export const getLifecycleSettings = () => invoke<LifecycleSettings>('get_lifecycle_settings');

export const setLifecycleSettings = (settings: LifecycleSettings) =>
  invoke<LifecycleSettings>('set_lifecycle_settings', { settings });

export const trayHostAvailable = () => invoke<boolean>('tray_host_available');

export const getNotificationPrefs = () => invoke<NotificationPrefs>('get_notification_prefs');

export const setNotificationPrefs = (prefs: NotificationPrefs) =>
  invoke<unknown>('set_notification_prefs', { prefs });

export const listMoons = () => invoke<Moon[]>('list_moons');

export const orbitMoon = (seed: string) => invoke<unknown>('orbit_moon', { seed });

export const deorbitMoon = (worldId: string) => invoke<unknown>('deorbit_moon', { worldId });
