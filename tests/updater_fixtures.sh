# Fixtures of the updater's end-to-end tests, sourced by updater_e2e.sh and updater_faults.sh:
# two signed base generations OLD and NEW (bases made with make_base and signed with tez_sign,
# one NEW base signed with the vendor key that NEW's TEZ.VND lists), their set files and bundles.
# Needs MAKE_BASE, TEZ_SIGN, TEZ_DEV_KEY, TEZ_VENDOR_KEY, TEZ_VENDOR_PUBLIC.

# base_file OUT YEAR MONTH DAY RECORDS [KEY]: a base with RECORDS type-0 records, signed.
base_file() {
  local out=$1 year=$2 month=$3 day=$4 records=$5 key=${6:-$TEZ_DEV_KEY}
  local desc="$out.desc"
  {
    echo "header 64"
    echo "date $year $month $day"
    echo "compress off"
    echo "name Test"
    for ((i = 0; i < records; i++)); do
      printf 'record 0 raw=%032x\n' "$((i + year))"
    done
  } > "$desc"
  "$MAKE_BASE" base "$desc" "$out.plain" > /dev/null || return 1
  "$TEZ_SIGN" sign -o "$out" "$out.plain" "$key" > /dev/null || return 1
  rm -f "$desc" "$out.plain"
}

# set_file OUT NAME...: a signed set file listing NAMEs (CR LF).
set_file() {
  local out=$1
  shift
  "$MAKE_BASE" set "$out.plain" "$@" > /dev/null || return 1
  "$TEZ_SIGN" sign -o "$out" "$out.plain" "$TEZ_DEV_KEY" > /dev/null || return 1
  rm -f "$out.plain"
}

# sign_text FILE: the 58 characters of FILE's last signature line.
sign_text() { tail -c 60 "$1" | head -c 58; }

# bundle DIR NAME...: a signed tez.qmr in DIR listing the NAMEs of DIR.
bundle() {
  local dir=$1
  shift
  {
    printf '; bases of this generation\r\n[Bases]\r\n'
    for name in "$@"; do
      printf 'file=%s,%s,%s\r\n' "$name" "$(sign_text "$dir/$name")" "$(stat -c %s "$dir/$name")"
    done
  } > "$dir/tez.qmr.plain"
  "$TEZ_SIGN" sign -o "$dir/tez.qmr" "$dir/tez.qmr.plain" "$TEZ_DEV_KEY" > /dev/null || return 1
  rm -f "$dir/tez.qmr.plain"
}

OLD_RECORDS=6
NEW_RECORDS=11

# generations ROOT: ROOT/old and ROOT/new, each a whole set with its bundle. The kernel base is
# the same file in both.
generations() {
  local root=$1
  mkdir -p "$root/old" "$root/new" || return 1
  base_file "$root/old/kernel.tzb" 2025 1 1 2 || return 1
  cp "$root/old/kernel.tzb" "$root/new/kernel.tzb"
  base_file "$root/old/daily.tzb" 2025 6 3 3 || return 1
  base_file "$root/old/extra.tzb" 2025 2 9 1 || return 1
  set_file "$root/old/tez.set" kernel.tzb daily.tzb extra.tzb || return 1
  bundle "$root/old" kernel.tzb daily.tzb extra.tzb tez.set || return 1
  base_file "$root/new/daily.tzb" 2026 2 2 5 || return 1
  base_file "$root/new/weekly.tzb" 2026 1 5 4 "$TEZ_VENDOR_KEY" || return 1
  "$TEZ_SIGN" vnd "$root/new/TEZ.VND" "$TEZ_DEV_KEY" "$TEZ_VENDOR_PUBLIC" > /dev/null || return 1
  set_file "$root/new/tez.set" kernel.tzb daily.tzb weekly.tzb || return 1
  bundle "$root/new" TEZ.VND kernel.tzb daily.tzb weekly.tzb tez.set || return 1
}

# install_generation DIR BASE: BASE holds exactly the generation in DIR (bundle included).
install_generation() {
  rm -rf "$2" && mkdir -p "$2" && cp -p "$1"/* "$2"/
}

# holds_generation BASE DIR: 0 when every file of the set in DIR (its bundle aside, which only
# bundle mode installs) is in BASE byte for byte.
holds_generation() {
  local base=$1 dir=$2 f
  for f in "$dir"/*; do
    [ "$(basename "$f")" = tez.qmr ] && continue
    cmp -s "$f" "$base/$(basename "$f")" || return 1
  done
}

# whole_files BASE ROOT: 0 when every file of BASE is wholly OLD's or wholly NEW's of that name
# (backups and the updater's own working names aside).
whole_files() {
  local base=$1 root=$2 f name
  for f in "$base"/* "$base"/.[!.]*; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    # Backups, and the updater's own working names (which its next run removes).
    case "$name" in TEZBase* | .tz*) continue ;; esac
    cmp -s "$f" "$root/old/$name" || cmp -s "$f" "$root/new/$name" || {
      echo "not whole: $name"
      return 1
    }
  done
}
