#!/bin/sh
# A share for the drive tests: a private smbd on 127.0.0.1 serving DIR/share, seen through
# smbnetfs (libsmbclient) mounted at MOUNT as MOUNT/127.0.0.1:PORT/photos.
#   smb_share.sh start DIR PORT MOUNT
#   smb_share.sh stop DIR MOUNT
#   smb_share.sh pause DIR             the server goes away; the mount stays
#   smb_share.sh resume DIR PORT MOUNT the server comes back; answers once the mount answers again
set -eu
command=$1 dir=$2

# Waits until the share answers through the mount, as it does once smbnetfs has reached the server.
wait_for_share() {
  i=0
  until ls "$1" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 300 ] || { echo "the share did not come up" >&2; exit 1; }
    sleep 0.1
  done
}

stop_server() {
  [ -f "$dir/pid/smbd.pid" ] || return 0
  pid=$(cat "$dir/pid/smbd.pid")
  kill "$pid" 2>/dev/null || return 0
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
}

case "$command" in
start)
  port=$3 mount=$4
  mkdir -p "$dir/share" "$dir/state" "$dir/lock" "$dir/cache" "$dir/pid" "$dir/private" "$dir/log" "$dir/home/.smb" "$mount"
  cat >"$dir/smb.conf" <<CONF
[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  state directory = $dir/state
  lock directory = $dir/lock
  cache directory = $dir/cache
  pid directory = $dir/pid
  private dir = $dir/private
  ncalrpc dir = $dir/state/ncalrpc
  log file = $dir/log/smbd.log
  map to guest = Bad User
  guest account = root
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[photos]
  path = $dir/share
  read only = no
  guest ok = yes
  force user = root
CONF
  cat >"$dir/home/.smb/smb.conf" <<CONF
[global]
  disable netbios = yes
  client min protocol = SMB2
  name resolve order = host
CONF
  printf 'smb_query_browsers false\nauth "guest" ""\n' >"$dir/home/.smb/smbnetfs.conf"
  chmod 600 "$dir/home/.smb/smbnetfs.conf"
  smbd -D -s "$dir/smb.conf"
  HOME="$dir/home" smbnetfs "$mount" -o smb_query_browsers=false
  wait_for_share "$mount/127.0.0.1:$port/photos"
  ;;
pause)
  stop_server
  ;;
resume)
  port=$3 mount=$4
  smbd -D -s "$dir/smb.conf"
  wait_for_share "$mount/127.0.0.1:$port/photos"
  ;;
stop)
  mount=$3
  umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  stop_server
  ;;
esac
