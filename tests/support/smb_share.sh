#!/bin/sh
# A share for the drive tests: a private smbd on 127.0.0.1 serving DIR/share, seen through
# smbnetfs (libsmbclient) mounted at MOUNT as MOUNT/127.0.0.1:PORT/photos.
#   smb_share.sh start DIR PORT MOUNT
#   smb_share.sh stop DIR MOUNT
set -eu
command=$1 dir=$2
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
  i=0
  until ls "$mount/127.0.0.1:$port/photos" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "the share did not come up" >&2; exit 1; }
    sleep 0.1
  done
  ;;
stop)
  mount=$3
  umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  [ -f "$dir/pid/smbd.pid" ] && kill "$(cat "$dir/pid/smbd.pid")" 2>/dev/null || true
  ;;
esac
