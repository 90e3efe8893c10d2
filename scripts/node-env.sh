# shellcheck shell=bash disable=SC2034
# Sourced (never run) by the scripts that run node or npm, from the project's root.
#
# The node:test suites need a node in jsdom's range: 20.19 or later in the 20 line, 22.13 or
# later in the 22 line, or 24 and later (the suites' mock timers need 20.11, inside that range).
# A system node in that range is used as it is. Where it is older or missing, scripts/setup keeps
# the project's own in .tools/node, and project_node_first puts that first on the PATH.

project_node_dir="$PWD/.tools/node"
node_requirement="node 20.19 or later in the 20 line, 22.13 or later in the 22 line, or 24 and later"

# True when `node` on the PATH can run the test suites.
node_supported() {
  local version major minor
  version=$(node -p process.versions.node 2>/dev/null) || return 1
  IFS=. read -r major minor _ <<<"$version"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19 || major == 22 && minor >= 13 || major >= 24))
}

project_node_first() {
  if ! node_supported && [[ -x $project_node_dir/bin/node ]]; then
    export PATH="$project_node_dir/bin:$PATH"
  fi
}

# What to tell the user when no usable node is on the PATH.
node_found() {
  local where
  where=$(command -v node) || { echo "no node"; return; }
  echo "node $(node -v 2>/dev/null) at $where"
}
