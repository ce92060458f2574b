#pragma once

// What differs between the shipped program and its test build. The shipped
// build has no test hooks and no development run; the test build reads its
// hooks once at start from the stand-in state folder.
namespace tessel_vuder::build_flavour {

// Applies the build's hooks; called first thing by `main`.
void start();

// Called by `main` just before the runtime shuts down.
void before_exit();

// The program runs as a development run (uenv default "pre").
bool development_run();

}  // namespace tessel_vuder::build_flavour
