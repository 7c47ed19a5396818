# Sourced by the scripts that build: build_jobs prints how many build jobs
# run at once, $CMAKE_BUILD_PARALLEL_LEVEL when it is set (a positive
# whole number), else the number of cores.
build_jobs() {
  local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
  if [ -z "$jobs" ]; then
    nproc
  elif [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "$jobs"
  else
    echo "CMAKE_BUILD_PARALLEL_LEVEL=$jobs is not a positive whole number" >&2
    return 1
  fi
}
