// The target that holds the tests' precompiled headers has nothing of its own to compile.
