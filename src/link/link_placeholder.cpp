// The writer link adds its sources through link/sources.cmake.
