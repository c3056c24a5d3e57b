#pragma once

class Engine;

// tolvane --self-test: checks the preset store in a throw-away suite, then the interval rule and
// the engine against a counting output hook. Prints three PASS lines and exits 0, or names the
// failed check on standard error and exits 1. Never returns.
[[noreturn]] void runHeadlessSelfTest(Engine& engine);
