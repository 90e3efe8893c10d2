# shellcheck shell=bash disable=SC2034,SC2119,SC2120  # sourced: the callers are elsewhere
# Sourced (never run) by the scripts that run node or npm, from the project's root.
#
# The node:test suites need a node in jsdom's range. A system node in it is used as it is; where
# it is older or missing, scripts/setup --tests keeps the project's own in .tools/node, and
# project_node_first puts that first on the PATH.

# jsdom's range, the one place it is written: the lowest supported version of each line, the last
# one open-ended: it takes every later line too.
node_minimums=(20.19 22.13 24.0)

project_node_dir="$PWD/.tools/node"

node_requirement() {
  local text="node" i last=$((${#node_minimums[@]} - 1))
  for i in "${!node_minimums[@]}"; do
    if ((i == last)); then
      ((i == 0)) || text+=", or"
      text+=" ${node_minimums[i]} and later"
    else
      ((i == 0)) || text+=","
      text+=" ${node_minimums[i]} or later in the ${node_minimums[i]%%.*} line"
    fi
  done
  echo "$text"
}

# Each node's version, asked once (a node takes a good part of a second to start on a busy machine).
declare -gA node_versions=()

# True when `node` on the PATH (or the one named) can run the test suites.
node_supported() {
  local node version major minor i last=$((${#node_minimums[@]} - 1)) want_major want_minor
  node=$(command -v "${1:-node}") || return 1
  if [[ -z ${node_versions[$node]+set} ]]; then
    node_versions[$node]=$("$node" -p process.versions.node 2>/dev/null) || node_versions[$node]=
  fi
  version=${node_versions[$node]}
  IFS=. read -r major minor _ <<<"$version"
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  for i in "${!node_minimums[@]}"; do
    IFS=. read -r want_major want_minor <<<"${node_minimums[i]}"
    if ((major == want_major && minor >= want_minor || i == last && major > want_major)); then
      return 0
    fi
  done
  return 1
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
