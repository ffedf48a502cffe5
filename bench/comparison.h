#pragma once

// A figure compares one of our benchmarks with a reference measured in the same run. The shared
// main prints it as "<figure>: <ratio> x <reference> (goal >= <goal>)", where the ratio is the
// reference's time over ours: above 1 means we are faster. A figure without a goal (0) shows
// both times instead.

namespace oxel::bench {

struct Comparison {
    const char* figure;    ///< e.g. "framing.cut.64k"
    const char* ours;      ///< benchmark run name, e.g. "Cut/65536"
    const char* reference; ///< benchmark run name of the reference
    const char* referenceLabel;
    double goal;
};

/// Registers a comparison at static initialisation; returns a dummy for the registering variable.
int RegisterComparison(const Comparison& comparison);

} // namespace oxel::bench
