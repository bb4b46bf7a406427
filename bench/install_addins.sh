#!/usr/bin/env bash
# The add-in's installation as a post-install shell script does it, with the sqlite3
# command-line program and coreutils: registers every .ppam file of the add-in's
# Program folder in Office's registry database (one transaction per add-in, in one
# sqlite3 run), places the AppleScript and the default theme, creates the backup
# folder, starts and links the companion application, writes the install marker and
# a log. The benchmark's baseline: the same rows and files as the installer, done as
# directly as a shell script can (bash builtins wherever they serve).
#
# Works in the macOS view under QVD_ROOT for the account USER; the marker's folder is
# named by BUNDLE_IDENTIFIER.
set -euo pipefail

root=${QVD_ROOT%/}
user=${USER:?}
bundle_identifier=${BUNDLE_IDENTIFIER:?}
home_mac="/Users/$user"
home="$root$home_mac"
container="$home/Library/Group Containers/UBF8T346G9.Office"
addin_mac="/Library/Application Support/Microsoft/Office365/User Content.localized/Add-Ins.localized/Quorvale/Quorvale for presentations"
program_mac="$addin_mac/Program"
program="$root$program_mac"
customization="$root$addin_mac/Customization"
themes_mac="$home_mac/Library/Group Containers/UBF8T346G9.Office/User Content.localized/Themes.localized"
scripts_mac="$home_mac/Library/Application Scripts/com.microsoft.Powerpoint"

logs="$home/Library/Logs"
[ -d "$logs" ] || mkdir -p "$logs"
exec 3>>"$logs/qvdinstall.log"
log() { TZ=UTC printf '%(%Y-%m-%d %H:%M:%S)T +0000  %s\n' -1 "$1" >&3; }

log "-----------------------------------"
log "macOS (shell script)"

# ---- Registration: one sqlite3 run, one transaction per add-in.

# FILETIME of now: 100 ns steps since 1601, eight bytes, least significant first.
filetime=$(((EPOCHSECONDS + 11644473600) * 10000000))
write_time=""
for ((i = 0; i < 8; i++)); do
  printf -v byte '%02x' $(((filetime >> (8 * i)) & 255))
  write_time+=$byte
done

# SQL is built in one variable by appending, without subshells.
sql=".bail on
.timeout 30000
CREATE TEMP TABLE k (level TEXT PRIMARY KEY, node INTEGER);
"
quote() { REPLY="'${1//\'/\'\'}'"; }

# Makes the key `name` below the key remembered as `parent` unless it is there, and
# remembers its node as `level`.
ensure_key() {
  local parent=$1 level=$3
  quote "$2"
  sql+="INSERT OR IGNORE INTO HKEY_CURRENT_USER (parent_id, name, write_time)
  VALUES ((SELECT node FROM temp.k WHERE level = '$parent'), $REPLY, X'$write_time');
INSERT OR REPLACE INTO temp.k VALUES ('$level', (SELECT node_id FROM HKEY_CURRENT_USER
  WHERE parent_id = (SELECT node FROM temp.k WHERE level = '$parent') AND name = $REPLY));
"
}

# Deletes the add-in's key with everything below it, makes it again with its path and
# sets its two values, in one transaction.
register() {
  local name=$1
  quote "$name"
  sql+="BEGIN;
DELETE FROM temp.k;
INSERT INTO temp.k VALUES ('top', -1);
INSERT INTO temp.k VALUES ('AddIns', (SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id = (
  SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id = (
  SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id = (
  SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id = (
  SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id = (
  SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id = -1 AND name = 'Software')
  AND name = 'Microsoft') AND name = 'Office') AND name = '16.0') AND name = 'PowerPoint')
  AND name = 'AddIns'));
CREATE TEMP TABLE doomed AS WITH RECURSIVE tree(node_id) AS (
  SELECT node_id FROM HKEY_CURRENT_USER
  WHERE parent_id = (SELECT node FROM temp.k WHERE level = 'AddIns') AND name = $REPLY
  UNION ALL
  SELECT h.node_id FROM HKEY_CURRENT_USER h JOIN tree ON h.parent_id = tree.node_id)
  SELECT node_id FROM tree;
DELETE FROM HKEY_CURRENT_USER_values WHERE node_id IN (SELECT node_id FROM temp.doomed);
DELETE FROM HKEY_CURRENT_USER WHERE node_id IN (SELECT node_id FROM temp.doomed);
DROP TABLE temp.doomed;
"
  ensure_key top Software Software
  ensure_key Software Microsoft Microsoft
  ensure_key Microsoft Office Office
  ensure_key Office 16.0 16.0
  ensure_key 16.0 PowerPoint PowerPoint
  ensure_key PowerPoint AddIns AddIns
  ensure_key AddIns "$name" addin
  quote "$program_mac/$name.ppam"
  sql+="INSERT INTO HKEY_CURRENT_USER_values (node_id, name, type, value)
  VALUES ((SELECT node FROM temp.k WHERE level = 'addin'), 'AutoLoad', 4, 1)
  ON CONFLICT (node_id, name) DO UPDATE SET type = excluded.type, value = excluded.value;
INSERT INTO HKEY_CURRENT_USER_values (node_id, name, type, value)
  VALUES ((SELECT node FROM temp.k WHERE level = 'addin'), 'Path', 1, $REPLY)
  ON CONFLICT (node_id, name) DO UPDATE SET type = excluded.type, value = excluded.value;
COMMIT;
"
}

# The .ppam entries in the order the folder lists them (find does not sort).
names=()
while IFS= read -r -d '' entry; do
  file=${entry##*/}
  names+=("${file%.*}")
  register "${file%.*}"
done < <(find "$program" -mindepth 1 -maxdepth 1 -iname '*.ppam' -print0)
sqlite3 "$container/MicrosoftRegistrationDB.reg" <<<"$sql"
for name in "${names[@]}"; do log "$name registered"; done

# ---- AppleScript: the scripts folder (0700, intermediate folders too), then 0600.

if [ -d "$root$scripts_mac" ]; then
  log "$scripts_mac already exists"
else
  (umask 077 && exec mkdir -p "$root$scripts_mac")
  log "$scripts_mac created"
fi
install -m 600 "$program/qvd.scpt" "$root$scripts_mac/qvd.scpt"
log "$program_mac/qvd.scpt copied to $scripts_mac/qvd.scpt"
log "Permissions for $scripts_mac/qvd.scpt set to 0600"

# ---- Settings: the value of the first <setting name="..."> of Program.xml.

declare -A setting=()
while IFS= read -r line; do
  while [[ $line =~ \<setting[[:space:]]+name=\"([^\"]*)\"[[:space:]]+value=\"([^\"]*)\" ]]; do
    key=${BASH_REMATCH[1]}
    [[ -v setting[$key] ]] || setting[$key]=${BASH_REMATCH[2]}
    line=${line#*"${BASH_REMATCH[0]}"}
  done
done <"$program/Program.xml"
log "Program.xml loaded"

if [[ -v setting[autoBackupPath] ]]; then
  backup=${setting[autoBackupPath]}
  [[ $backup == "~"* ]] && backup="$home_mac${backup#\~}"
  if [ -d "$root$backup" ]; then
    log "$backup already exists"
  else
    mkdir -p "$root$backup"
    log "$backup created"
  fi
fi

if [ -e "$customization/Default Theme.potx" ] && [ "${setting[copyDefaultThemePotx]:-}" = 1 ] &&
  [ -d "$root$themes_mac" ]; then
  install -m 644 "$customization/Default Theme.potx" "$root$themes_mac/Default Theme.potx"
  log "$addin_mac/Customization/Default Theme.potx copied to $themes_mac/Default Theme.potx"
  log "Permissions for $themes_mac/Default Theme.potx set to 0644"
fi

if [ "${setting[sync]:-}" = 1 ]; then
  log "Running QV Sync..."
  if [ -d "$program/qvdsync.app" ]; then
    "$program/qvdsync.app/Contents/MacOS/qvdsync" </dev/null >/dev/null 2>&1 &
    ln -sfn "$program_mac/qvdsync.app" "$root/Applications/QV Sync"
    log "Symlink for QV Sync created"
  else
    log "QV Sync app not found"
  fi
fi

# ---- The install marker.

mkdir -p "$home/Library/Application Support/$bundle_identifier"
: >"$home/Library/Application Support/$bundle_identifier/installed"
log "Done"
echo "Thank you!"
echo "Please open PowerPoint to start using Quorvale for presentations."
