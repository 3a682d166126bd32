# Checks of an installed OstrelSetCfg, shared by the install and the package tests (sourced).
#
# check_installed_tree ROOT PREFIX UDEV_DIR VERSION: the files below ROOT are exactly the program,
# its virtual bench, ostrelctl (with its manual page and bash completion), ostrel-uhid, the desktop entry, the
# metainfo, the five icons and the udev rule, in their places for PREFIX and UDEV_DIR, and each of
# them is well formed.

app_id=io.github.ostrelsetcfg.OstrelSetCfg
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# png_size FILE: prints "WIDTHxHEIGHT" from the PNG's IHDR chunk, or nothing if it is not a PNG.
png_size() {
  local sig
  sig=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$sig" = 89504e470d0a1a0a ] || return 0
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}

check_installed_tree() {
  local root=$1 prefix=$2 udev_dir=$3 version=$4
  local p=$root$prefix
  local share=$p/share
  local desktop=$share/applications/$app_id.desktop
  local metainfo=$share/metainfo/$app_id.metainfo.xml
  local rules=$root$udev_dir/70-ostrel.rules
  local hicolor=$share/icons/hicolor

  # Exactly the expected files.
  local expected actual
  expected=$(
    {
      echo "$p/bin/ostrelsetcfg"
      echo "$p/bin/ostrelsetcfg-bench"
      echo "$p/bin/ostrelctl"
      echo "$p/bin/ostrel-uhid"
      echo "$share/man/man1/ostrelctl.1"
      echo "$share/bash-completion/completions/ostrelctl"
      echo "$desktop"
      echo "$metainfo"
      echo "$rules"
      for s in 16 32 48 128; do echo "$hicolor/${s}x$s/apps/$app_id.png"; done
      echo "$hicolor/scalable/apps/$app_id.svg"
      echo "$share/doc/ostrelsetcfg/copyright"
    } | sort)
  actual=$(find "$root" -type f -o -type l | sort)
  if [ "$expected" != "$actual" ]; then
    fail "installed files differ from the expected ones (- expected, + installed):"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</  -/; s/^>/  +/' >&2
  fi

  # The program and the bench: executable ELF files with no run-time search path left over from
  # the build, that run here and tell their version.
  local program bin said
  for program in ostrelsetcfg ostrelsetcfg-bench ostrelctl ostrel-uhid; do
    bin=$p/bin/$program
    if [ -x "$bin" ] && [ "$(od -An -c -N4 "$bin" | tr -d ' ')" = '177ELF' ]; then
      readelf -d "$bin" | grep -E 'RPATH|RUNPATH' >&2 && fail "$bin carries a run-time search path"
      said=$("$bin" --version 2>&1) || fail "$bin --version failed: $said"
      [ "$said" = "$program $version" ] || fail "$bin --version says '$said', not '$program $version'"
    else
      fail "$bin is not an executable ELF file"
    fi
  done

  # ostrelctl starts as a C tool does: it loads no Qt, and libpq (with its TLS, Kerberos and LDAP
  # libraries) only once a ledger verb needs it.
  readelf -d "$p/bin/ostrelctl" | grep -E 'NEEDED.*(libQt|libicu|libpq)' >&2 &&
    fail "$p/bin/ostrelctl needs a library it must not load at every start"

  local out

  # ostrelctl's manual page is a man page that names its verbs and exit status, and its completion
  # is a bash script that registers a completion for it.
  local man=$share/man/man1/ostrelctl.1 completion=$share/bash-completion/completions/ostrelctl
  if [ -f "$man" ]; then
    grep -q '^\.TH "ostrelctl" "1"' "$man" || fail "$man has no .TH header for ostrelctl(1)"
    for word in 'identity set' 'udev-rule' 'EXIT STATUS'; do
      grep -qF "$word" "$man" || fail "$man does not mention $word"
    done
  fi
  if [ -f "$completion" ]; then
    out=$(bash -c ". '$completion' && complete -p ostrelctl" 2>&1) \
      || fail "$completion does not register a completion: $out"
  fi

  # The desktop entry.
  if [ -f "$desktop" ]; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate rejects $desktop"
    [ -z "$out" ] || fail "desktop-file-validate reports on $desktop: $out"
    for line in 'Type=Application' 'Name=OstrelSetCfg' 'Exec=ostrelsetcfg' "Icon=$app_id" \
                'Terminal=false' 'Categories=Utility;'; do
      grep -qxF "$line" "$desktop" || fail "$desktop lacks the line $line"
    done
    for key in 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]'; do
      grep -qE "^$key=.+" "$desktop" || fail "$desktop has no $key"
    done
  fi

  # The metainfo, alone and together with the desktop entry it names.
  if [ -f "$metainfo" ]; then
    out=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1) \
      || fail "appstreamcli validate rejects $metainfo: $out"
    out=$(appstreamcli validate-tree --no-net --strict "$p" 2>&1) \
      || fail "appstreamcli validate-tree rejects $p: $out"
    grep -qF '<component type="desktop-application">' "$metainfo" || fail "$metainfo is not a desktop-application"
    grep -qF "<id>$app_id</id>" "$metainfo" || fail "$metainfo has another id than $app_id"
    grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
      || fail "$metainfo does not launch $app_id.desktop"
    grep -qF '<binary>ostrelsetcfg</binary>' "$metainfo" || fail "$metainfo does not provide the binary ostrelsetcfg"
    local newest
    newest=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n1 | sed 's/.*version="//; s/"$//')
    [ "$newest" = "$version" ] || fail "$metainfo's newest release is '$newest', the project is $version"
  fi

  # The icons.
  for s in 16 32 48 128; do
    local png=$hicolor/${s}x$s/apps/$app_id.png
    [ -f "$png" ] || continue
    local size
    size=$(png_size "$png")
    [ "$size" = "${s}x$s" ] || fail "$png is '${size:-not a PNG}', not ${s}x$s"
  done
  local svg=$hicolor/scalable/apps/$app_id.svg
  [ ! -f "$svg" ] || grep -q '<svg ' "$svg" || fail "$svg is not an SVG image"

  # The udev rule: every rule is well formed, tags hidraw nodes for uaccess, and no rule makes a
  # node world-writable.
  if [ -f "$rules" ]; then
    local rule_lines
    rule_lines=$(grep -vE '^[[:space:]]*(#|$)' "$rules")
    [ -n "$rule_lines" ] || fail "$rules holds no rule"
    local item='[A-Z_]+(\{[^}]+\})?(==|!=|\+=|-=|:=|=)"[^"]*"'
    while IFS= read -r r; do
      [ -n "$r" ] || continue
      echo "$r" | grep -qE "^$item(, *$item)*$" || fail "malformed udev rule: $r"
      echo "$r" | grep -qF 'KERNEL=="hidraw*"' || fail "udev rule not limited to hidraw nodes: $r"
      echo "$r" | grep -qF 'TAG+="uaccess"' || fail "udev rule without TAG+=\"uaccess\": $r"
      echo "$r" | grep -qE 'MODE:?="[0-7]*[2367]"' && fail "udev rule makes the node world-writable: $r"
    done <<<"$rule_lines"
    grep -qE 'ATTRS\{idVendor\}=="1209".*ATTRS\{idProduct\}=="0001"' "$rules" \
      || fail "$rules does not match the factory identity 1209:0001"
  fi
}
