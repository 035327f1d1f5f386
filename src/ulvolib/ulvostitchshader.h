#pragma once
// The two stages of the stitch program. One body per stage serves every
// program; the define lines put in front of it (see ulvoglprogram.h) pick
// the variant: source colour space, how the two lenses are stitched and
// where the panorama is re-levelled.

// Plain pointers, so that a test can put a stage in place that does not build.
extern const char* ulvoStitchVertexShaderBody;
extern const char* ulvoStitchFragmentShaderBody;

// The renderer's debug line program (one string per stage).
extern const char* const ulvoDebugVertexShader;
extern const char* const ulvoDebugFragmentShader;
