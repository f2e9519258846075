#!/usr/bin/env bash
# Check against the real ZeroTier One service, run by hand as root:
#
#   bash tests/real/check.sh [--work DIR] [--keep] [--prefix NAME] [--uid N] [--display N]
#                            PATH_TO_ZEROTIER_ONE
#
# Two nodes, A and B, each in a network namespace of its own (NAMEa and NAMEb, --prefix, default
# "qmr" and this check's pid) joined by one veth pair and with no route anywhere else. Node A is the
# program's service: its home is the service's data directory in the test build's data directory
# (DIR/e2e-root, which QM_E2E_ROOT names to the program); inside this check's private mount namespace
# a stand-in systemctl answers for the unit zerotier-one, and the real pkexec asks the real polkitd on
# a private system bus, where a rule stands in for the administrator who answers the prompt. Node A is
# also the network controller; node B is a moon. The test build of the program
# (build/bin/quellmar-e2e) runs under Xvfb (display :N with --display, else the first free one) as an
# ordinary user (uid --uid, else the first free one from 64990, known only inside the check) and is
# driven through its page channel by tests/real/drive.py. Nothing is made or bound outside DIR but
# for the check's own mount namespace; the end-to-end tests and benches may run beside it.
#
# Prints one line per road and a summary; the rest goes to DIR/check.log, and every call of the
# stand-in systemctl to DIR/systemctl.log. When B never shows among A's peers with a path, the check
# stops with "setup: nodes not linked" before any road. The replies of the service that the driver
# records are kept in DIR/captures. DIR defaults to a new directory under /var/tmp; the nodes' homes
# and the program's home in it are removed at the end unless --keep is given.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
repo=$(cd "$here/../.." && pwd)

work=""
keep=0
zt=""
prefix=qmr
uid=""
display=""
usage="usage: bash tests/real/check.sh [--work DIR] [--keep] [--prefix NAME] [--uid N] [--display N] PATH_TO_ZEROTIER_ONE"
while (($#)); do
  case "$1" in
    --work) work=${2:?--work needs a directory}; shift 2 ;;
    --keep) keep=1; shift ;;
    --prefix) prefix=${2:?--prefix needs a name}; shift 2 ;;
    --uid) uid=${2:?--uid needs a number}; shift 2 ;;
    --display) display=${2:?--display needs a number}; shift 2 ;;
    -h | --help) sed -n '2,26p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) zt=$1; shift ;;
  esac
done
[[ -n "$zt" ]] || { echo "$usage" >&2; exit 2; }
[[ $prefix =~ ^[A-Za-z0-9_-]{1,8}$ ]] || { echo "--prefix: 1 to 8 letters, digits, - or _ (interface names are short)" >&2; exit 2; }
[[ -z $uid || $uid =~ ^[1-9][0-9]*$ ]] || { echo "--uid: a number above 0" >&2; exit 2; }
[[ -z $display || $display =~ ^[0-9]+$ ]] || { echo "--display: a display number" >&2; exit 2; }
[[ -x "$zt" && -f "$zt" ]] || { echo "not an executable file: $zt" >&2; exit 2; }
zt=$(cd "$(dirname "$zt")" && pwd)/$(basename "$zt")
if [[ $(id -u) -ne 0 ]]; then
  echo "real-service check: needs root (namespaces, mounts, the service)" >&2
  exit 2
fi
program="$repo/build/bin/quellmar-e2e"
[[ -x "$program" ]] || { echo "no test build at $program: run bash scripts/build.sh first" >&2; exit 2; }

# Re-enter in a private mount namespace: every bind mount below stays inside the check.
if [[ "${QM_REAL_INNER:-}" != 1 ]]; then
  # What the check needs from the system, installed when missing as the other scripts do.
  missing=()
  for p in pkexec polkitd dbus xvfb python3-dbus iproute2 util-linux; do
    [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing ${missing[*]} with apt-get (waiting for the package lock while another install holds it)"
    apt-get update -q -o DPkg::Lock::Timeout=600 >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if [[ -z "$work" ]]; then
    work=$(mktemp -d /var/tmp/quellmar-real.XXXXXX)
  else
    mkdir -p "$work"; work=$(cd "$work" && pwd)
  fi
  chmod 755 "$work"
  args=(--work "$work" --prefix "$prefix")
  ((keep)) && args+=(--keep)
  [[ -n $uid ]] && args+=(--uid "$uid")
  [[ -n $display ]] && args+=(--display "$display")
  QM_REAL_INNER=1 exec unshare --mount --propagation private -- bash "$self" "${args[@]}" "$zt"
fi

log="$work/check.log"
: >"$log"
say() { printf '%s\n' "$*" | tee -a "$log"; }
quiet() { "$@" >>"$log" 2>&1; }

nsA="${prefix}a$$"
nsB="${prefix}b$$"
user=qmreal
# The test build's data directory: node A's home is the service's data directory in it.
e2e_root="$work/e2e-root"
home_a="$e2e_root/zerotier-one"
home_b="$work/nodeB"
started=()   # pids this check started directly (the services end through their pid files)

stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

# A service's pid, from the pid file it writes, while that process is a zerotier-one.
service_pid() {
  local pid
  pid=$(cat "$1/zerotier-one.pid" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] && [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == zerotier-one ]] && echo "$pid"
}

cleanup() {
  local rc=$? pid
  trap - EXIT INT TERM HUP
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[i]}"; done
  for h in "$home_a" "$home_b"; do
    pid=$(service_pid "$h") && stop_pid "$pid"
  done
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  # The mounts go with this namespace.
  ((keep)) || rm -rf --one-file-system "$e2e_root" "$home_b" "$work/home" "$work/run-dbus"
  say "log and captures in $work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() { say "real-service check: FAIL (setup: $*); log: $log"; exit 1; }

say "real-service check of $repo ($(git -C "$repo" log -1 --format='%h %s' 2>/dev/null || echo 'no git'))"
say "service: $zt ($("$zt" -v 2>/dev/null || echo '?'))"

# --- the two nodes' network --------------------------------------------------------------------
ip netns add "$nsA" || fail "ip netns add"
ip netns add "$nsB" || fail "ip netns add"
ip netns exec "$nsA" ip link set lo up
ip netns exec "$nsB" ip link set lo up
ip netns exec "$nsA" ip link add za0 type veth peer name zb0 netns "$nsB"
ip netns exec "$nsA" ip addr add 10.99.0.1/24 dev za0
ip netns exec "$nsA" ip link set za0 up
ip netns exec "$nsB" ip addr add 10.99.0.2/24 dev zb0
ip netns exec "$nsB" ip link set zb0 up
for ns in "$nsA" "$nsB"; do
  if ip netns exec "$ns" ip route show table all | grep -q default; then
    fail "namespace $ns has a default route"
  fi
  ip netns exec "$ns" ip -6 route show table all | grep -q default && fail "namespace $ns has a default IPv6 route"
done
say "namespaces $nsA and $nsB: no default route"

# --- identities, moons, local.conf ---------------------------------------------------------------
tools="$work/tools"
mkdir -p "$tools" "$home_a/moons.d" "$home_b/moons.d"
ln -sf "$zt" "$tools/zerotier-idtool"
ln -sf "$zt" "$tools/zerotier-one"
for h in "$home_a" "$home_b"; do
  (cd "$h" && quiet "$tools/zerotier-idtool" generate identity.secret identity.public) || fail "identity"
  chmod 600 "$h/identity.secret"
done
addr_a=$(cut -d: -f1 "$home_a/identity.public")
addr_b=$(cut -d: -f1 "$home_b/identity.public")
make_moon() { # identity.public endpoint output-dir
  local dir
  dir=$(mktemp -d "$work/moon.XXXXXX")
  (cd "$dir" && "$tools/zerotier-idtool" initmoon "$1" >moon.json) || return 1
  python3 - "$dir/moon.json" "$2" <<'PY'
import json, sys
path, endpoint = sys.argv[1:]
with open(path) as f:
    moon = json.load(f)
moon["roots"][0]["stableEndpoints"] = [endpoint]
with open(path, "w") as f:
    json.dump(moon, f)
PY
  (cd "$dir" && quiet "$tools/zerotier-idtool" genmoon moon.json) || return 1
  cp "$dir"/000000*.moon "$3/"
  rm -rf "$dir"
}
make_moon "$home_b/identity.public" 10.99.0.2/9993 "$home_b/moons.d" || fail "B's moon"
make_moon "$home_a/identity.public" 10.99.0.1/9993 "$home_b/moons.d" || fail "A's moon for B"
printf '{"virtual": {"%s": {"try": ["10.99.0.2/9993"]}}}\n' "$addr_b" >"$home_a/local.conf"
printf '{"virtual": {"%s": {"try": ["10.99.0.1/9993"]}}}\n' "$addr_a" >"$home_b/local.conf"
# The user reads the port file, as on an installed system; the token stays root's.
chmod 755 "$home_a"
say "node A $addr_a (the program's service, controller), node B $addr_b (moon)"

# --- the private mount namespace: systemctl, polkit, system bus, the user -------------------------
chmod 755 "$e2e_root"
ln -sf /usr/bin/pkexec "$e2e_root/pkexec"
# Every call of the stand-in, by root and by the program's user alike.
: >"$work/systemctl.log"
chmod 666 "$work/systemctl.log"

cat >"$tools/systemctl" <<SH
#!/bin/sh
# Stand-in for systemctl, for the unit zerotier-one only: node A in namespace $nsA.
home='$home_a'
zt='$zt'
echo "\$(date +%T) systemctl \$*" >>'$work/systemctl.log'
pid() { p=\$(cat "\$home/zerotier-one.pid" 2>/dev/null) || return 1
  [ "\$(cat /proc/\$p/comm 2>/dev/null)" = zerotier-one ] && echo "\$p"; }
stop() { p=\$(pid) || return 0; kill -TERM "\$p"
  for i in \$(seq 300); do kill -0 "\$p" 2>/dev/null || return 0; sleep 0.1; done; return 1; }
start() { pid >/dev/null && return 0; "\$zt" -d "\$home" >>'$work/service-a.log' 2>&1 || return 1
  for i in \$(seq 300); do pid >/dev/null && return 0; sleep 0.1; done; return 1; }
for a; do case "\$a" in -*) ;; zerotier-one|zerotier-one.service) unit=1 ;; *) verb=\${verb:-\$a} ;; esac; done
[ -n "\$unit" ] || exit 5
case "\$verb" in
  is-active) pid >/dev/null ;;
  start) start ;;
  stop) stop ;;
  restart) stop && start ;;
  cat) echo "# zerotier-one.service (stand-in)" ;;
  *) exit 1 ;;
esac
SH
chmod 755 "$tools/systemctl"
mount --bind "$tools/systemctl" /usr/bin/systemctl

# An ordinary user for the program, known only inside this namespace.
if [[ -z $uid ]]; then
  uid=64990
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
elif getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; then
  fail "uid $uid is taken on this host (--uid wants a free one)"
fi
cp /etc/passwd "$work/passwd"; cp /etc/group "$work/group"
mkdir -p "$work/home"
echo "$user:x:$uid:$uid:QuellMar real check:$work/home:/bin/sh" >>"$work/passwd"
echo "$user:x:$uid:" >>"$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
chown "$uid:$uid" "$work/home"
chmod 700 "$work/home"

# The administrator's answer to the prompt, as a polkit rule, for this user only.
mkdir -p "$work/rules.d"
cat >"$work/rules.d/50-quellmar-real-check.rules" <<JS
polkit.addRule(function (action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "$user") {
    return polkit.Result.YES;
  }
});
JS
chown -R polkitd:root "$work/rules.d"
chmod 700 "$work/rules.d"
mount --bind "$work/rules.d" /etc/polkit-1/rules.d

mkdir -p "$work/run-dbus"
mount --bind "$work/run-dbus" /run/dbus
# The system bus of the distribution, but without its service directories: nothing is started on
# demand behind the check's back.
cat >"$work/system.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
XML
dbus-daemon --config-file="$work/system.conf" --nofork --nopidfile >>"$log" 2>&1 &
started+=($!)
for _ in $(seq 300); do [[ -S /run/dbus/system_bus_socket ]] && break; sleep 0.1; done
[[ -S /run/dbus/system_bus_socket ]] || fail "the private system bus did not start"
# polkitd changes to its own user itself.
/usr/lib/polkit-1/polkitd --no-debug >>"$log" 2>&1 &
started+=($!)
polkit_up() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 600); do polkit_up && break; sleep 0.1; done
polkit_up || fail "polkitd did not take its name"
say "private system bus with polkitd; pkexec is $(readlink -f "$e2e_root/pkexec")"

# --- the services ----------------------------------------------------------------------------------
ip netns exec "$nsB" "$zt" -d "$home_b" >>"$work/service-b.log" 2>&1 || fail "starting node B"
ip netns exec "$nsA" /usr/bin/systemctl start zerotier-one || fail "starting node A"
for _ in $(seq 300); do [[ -s "$home_a/authtoken.secret" && -s "$home_a/zerotier-one.port" ]] && break; sleep 0.1; done
[[ -s "$home_a/authtoken.secret" ]] || fail "node A wrote no token"
say "services: A pid $(service_pid "$home_a"), port $(cat "$home_a/zerotier-one.port"); B pid $(service_pid "$home_b")"

# --- the roads -------------------------------------------------------------------------------------
mkdir -p "$work/captures"
drive=(--program "$program" --x11 "$repo/build/bin/qm-x11-helper" --root "$e2e_root"
  --user "$user" --home "$work/home" --data "$home_a" --work "$work"
  --captures "$work/captures" --moon "$addr_b" --controller "$addr_a" --log "$log")
[[ -n $display ]] && drive+=(--display "$display")
rc=0
ip netns exec "$nsA" /usr/bin/python3 "$here/drive.py" "${drive[@]}" || rc=$?
exit "$rc"
