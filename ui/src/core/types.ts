// Records the native side sends, under the keys it writes them with.

export interface NodeStatus {
  address: string;
  online: boolean;
  version: string;
  tcpFallbackActive: boolean;
  publicIdentity: string;
}

export interface NetworkDns {
  domain: string;
  servers: string[];
}

export interface Route {
  target: string;
  via: string | null;
  metric: number;
}

export interface Network {
  id: string;
  name: string;
  status: string;
  type: string;
  mac: string;
  mtu: number;
  portDeviceName: string;
  assignedAddresses: string[];
  routes: Route[];
  dns: NetworkDns | null;
  allowManaged: boolean;
  allowGlobal: boolean;
  allowDefault: boolean;
  allowDNS: boolean;
}

export type NetworkSetting = 'allowManaged' | 'allowGlobal' | 'allowDefault' | 'allowDNS';

export type PeerRole = 'planet' | 'moon' | 'leaf';

export interface PeerPath {
  address: string;
  active: boolean;
  expired: boolean;
  preferred: boolean;
}

export interface Peer {
  address: string;
  role: PeerRole;
  latency: number;
  version: string;
  paths: PeerPath[];
}

export interface MoonRoot {
  identity: string;
  stableEndpoints: string[];
}

export interface Moon {
  id: string;
  timestamp: number;
  waiting: boolean;
  roots: MoonRoot[];
}

export type ConnKind = 'ok' | 'serviceDown' | 'authFailed' | 'notConfigured';

export interface ConnState {
  kind: ConnKind;
}

export interface UiSnapshot {
  status: NodeStatus | null;
  networks: Network[];
  peers: Peer[];
  conn: ConnState;
  lastOkMs: number | null;
}

export interface WizardReport {
  installed: boolean;
  serviceRunning: boolean;
  tokenFound: boolean;
  nodeReachable: boolean;
}

export interface NodeSettings {
  primaryPort: number;
  secondaryEnabled: boolean;
  secondaryPort: number;
  tertiaryPort: number;
  portMappingEnabled: boolean;
  allowTcpFallbackRelay: boolean;
  forceTcpRelay: boolean;
}

export interface LifecycleSettings {
  startOnLogin: boolean;
  startHidden: boolean;
  showTray: boolean;
}

export interface NotificationPrefs {
  enabled: boolean;
  nodeUpDown: boolean;
  networkJoinedLeft: boolean;
  accessDenied: boolean;
  relayWarnings: boolean;
  networkSettingsChanged: boolean;
  ipAddressChanged: boolean;
}

export interface ErrorPayload {
  kind: string;
  message: string;
}

export type ServiceAction = 'start' | 'stop' | 'restart';

export type ThemePref = 'system' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

export interface UiSettings {
  visibleMs: number;
  hiddenMs: number;
  theme: ThemePref;
}

export type PageId =
  | 'dashboard'
  | 'networks'
  | 'peers'
  | 'looking-glass'
  | 'moons'
  | 'advanced'
  | 'settings'
  | 'help'
  | 'about'
  | 'wizard';
