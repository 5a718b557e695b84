// Nothing of its own: the target that holds the test programs' precompiled
// GoogleTest and harness headers.
