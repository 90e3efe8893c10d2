#!/usr/bin/env bash
# Runs scripts/setup --tests in throwaway checkouts where it cannot make or install what it needs:
# each time it must stop, say what it could not do, and leave the checkout (.git and every file)
# as it was. Nothing is installed or fetched: dpkg-query, apt-get, sudo, node, npm and uname
# are stubs on a PATH that holds no real sudo.
#   tests/scripts/setup_test.sh <source root>
set -euo pipefail
source_root=$(cd "$1" && pwd)

skip() {
  echo "skipped: $*"
  exit 77
}
command -v git >/dev/null || skip "no git to make the checkouts with"

# As root, setup runs as nobody, so that a folder's mode bits stop it as they stop a user.
runner=()
if ((EUID == 0)); then
  command -v setpriv >/dev/null || skip "running as root, and no setpriv to drop to nobody"
  if ! uid=$(id -u nobody) || ! gid=$(id -g nobody); then
    skip "running as root, and no user nobody"
  fi
  runner=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
fi

tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf -- "$tmp"' EXIT
chmod 755 "$tmp"
((EUID != 0)) || "${runner[@]}" test -x "$tmp" || skip "nobody cannot reach $tmp"

# The PATH setup runs with: the stubs first, then this one's folders, where one that holds a sudo
# is replaced by links to all else in it.
bin=$tmp/bin
mkdir "$bin"
setup_path=$bin
IFS=: read -ra path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  if [[ -e $dir/sudo ]]; then
    mirror=$(mktemp -d "$tmp/path.XXXXXX")
    chmod 755 "$mirror"
    find "$dir" -mindepth 1 -maxdepth 1 ! -name sudo -exec ln -s -t "$mirror" {} +
    dir=$mirror
  fi
  setup_path+=:$dir
done
real_uname=$(command -v uname)
rm -f "$bin"/{dpkg-query,apt-get,node,npm,uname}
calls=$tmp/calls
touch "$calls"
chmod 666 "$calls"
stub() { # name body
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod 755 "$bin/$1"
}
# The stubs' own variables are theirs to expand.
# shellcheck disable=SC2016
{
# Every package installed, or none, as the case says.
stub dpkg-query '[ "$STUB_INSTALLED" = all ] || exit 1
for arg; do case $arg in -*) ;; *) echo "$arg ii" ;; esac; done'
stub apt-get "echo \"apt-get \$*\" >>'$calls'; exit 1"
# A node older than the tests' range, so that setup sets out to fetch its own.
stub node 'case "$1" in -v) echo v18.0.0 ;; *) echo 18.0.0 ;; esac'
}
stub npm "echo \"npm \$*\" >>'$calls'; echo 'npm: not in this test' >&2; exit 1"
stub uname "[ \"\$1\" = -m ] && echo x86_64 || exec '$real_uname' \"\$@\""
sudo_that_fails="echo \"sudo \$*\" >>'$calls'; echo 'sudo: a password is required' >&2; exit 1"

make_checkout() { # dir
  mkdir -p "$1/scripts" "$1/src"
  cp "$source_root/scripts/setup" "$source_root/scripts/node-env.sh" "$1/scripts/"
  echo 'int main() {}' >"$1/src/main.cpp"
  echo '# fixture' >"$1/README.md"
  git -C "$1" init -q
  git -C "$1" add -A
  git -C "$1" -c user.name=test -c user.email=test@localhost commit -q -m fixture
}

listing() { # dir
  (cd "$1" && find . -printf '%y %m %s %p\n' | LC_ALL=C sort)
}

# Each case: what is done to the checkout (or the PATH) before setup runs (below), what
# dpkg-query reports installed, whether setup must fail, whether it gets as far as fetching with
# npm, and what its error must say (extended regexes; CHECKOUT stands for the checkout's path).
# A fetch that fails is the one failure setup goes on after: its folder must still be gone.
cases=(
  "tools_read_only|all|fails|no|^setup: .*CHECKOUT/\.tools"
  "tools_a_file|all|fails|no|^setup: .*CHECKOUT/\.tools"
  "fetch_fails|all|succeeds|yes|^setup: npm could not fetch|cannot run without it"
  "no_sudo|none|fails|no|^setup: .*cmake.*webkit2gtk-driver|^setup: .*as root"
  "sudo_refuses|none|fails|no|^setup: .*sudo apt-get|^setup: .*cmake.*webkit2gtk-driver"
)

failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name installed outcome fetches want <<<"$row"
  checkout=$tmp/$name/checkout
  make_checkout "$checkout"
  rm -f "$bin/sudo"
  case $name in
    tools_read_only) mkdir -m 555 "$checkout/.tools" ;;
    tools_a_file) echo 'not a folder' >"$checkout/.tools" ;;
    fetch_fails) mkdir "$checkout/.tools" ;;
    sudo_refuses) stub sudo "$sudo_that_fails" ;;
  esac
  ((EUID != 0)) || chown -R "$uid:$gid" "$checkout"
  before=$(listing "$checkout")
  : >"$calls"

  status=0
  (cd / && "${runner[@]}" env PATH="$setup_path" STUB_INSTALLED="$installed" \
    "$checkout/scripts/setup" --tests) >"$tmp/$name/out" 2>"$tmp/$name/err" || status=$?

  problems=()
  after=$(listing "$checkout" 2>/dev/null || true)
  [[ $after == "$before" ]] ||
    problems+=("the checkout changed:"$'\n'"$(diff <(echo "$before") <(echo "$after") | head -20 || true)")
  if [[ $outcome == fails ]]; then
    ((status != 0)) || problems+=("setup succeeded")
  else
    ((status == 0)) || problems+=("setup failed")
  fi
  IFS='|' read -ra patterns <<<"${want//CHECKOUT/$checkout}"
  for pattern in "${patterns[@]}"; do
    grep -Eq -- "$pattern" "$tmp/$name/err" || problems+=("no line of its error matches: $pattern")
  done
  grep -q '^apt-get' "$calls" && problems+=("it ran apt-get: $(grep '^apt-get' "$calls" | head -1)")
  if [[ $fetches == no ]] && grep -q '^npm' "$calls"; then
    problems+=("it went on to fetch: $(grep '^npm' "$calls" | head -1)")
  elif [[ $fetches == yes ]] && ! grep -q '^npm pack' "$calls"; then
    problems+=("it never tried to fetch")
  fi

  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL $name (status $status)"
    printf '  %s\n' "${problems[@]}"
    echo "  setup's error:"
    sed 's/^/    /' "$tmp/$name/err"
  else
    echo "ok   $name"
  fi
done
((failures == 0))
