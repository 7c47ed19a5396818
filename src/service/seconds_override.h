// Test-only overrides of the daemon's fixed periods, read once at start-up
// from the environment.
#pragma once

// The whole number of seconds (1 to 86400) in the environment variable
// `variable`; `fallback` when it is unset, empty or anything else.
unsigned secondsOverride(const char *variable, unsigned fallback);
