#pragma once
// The two stages of the stitch program. One body per stage serves every
// program; the define lines put in front of it (see ulvoglprogram.h) pick
// the variant: source colour space, how the two lenses are stitched and
// where the panorama is re-levelled.

extern const char* const ulvoStitchVertexShaderBody;
extern const char* const ulvoStitchFragmentShaderBody;
