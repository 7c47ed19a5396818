// The mathematics of the poker test against values computed independently.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "output_capture.h"
#include "selftest/poker_math.h"

namespace {

TEST(Lgam, KnownValues) {
    // Python: math.lgamma(1.5) = -0.12078223763524543.
    EXPECT_NEAR(lgam(1.5), -0.12078223763524543, 1e-15);
    EXPECT_EQ(gammaSign.load(), 1);
    // The reduced argument is exactly 2: log(1) = 0 exactly.
    EXPECT_EQ(lgam(2.0), 0.0);
}

TEST(Lgam, EachRangeAgreesWithTheLibrary) {
    // Reflection (< -34), rational range (< 13), Stirling with the table
    // (< 1000), the short correction (>= 1000) and no correction (> 1e8).
    for (const double x : {-40.5, -34.25, -2.5, 0.25, 1.0, 3.0, 7.75, 12.9, 13.0, 50.0, 999.0, 1000.0, 1e6, 2e8}) {
        SCOPED_TRACE(x);
        const double expected = std::lgamma(x);
        EXPECT_NEAR(lgam(x), expected, 1e-13 * std::max(1.0, std::fabs(expected)));
    }
}

TEST(Lgam, SignOfGamma) {
    struct Case {
        double x;
        int sign;
    };
    // Gamma(-0.5) < 0, Gamma(-1.5) > 0, Gamma(-34.5) < 0, Gamma(-35.5) > 0.
    for (const Case c : {Case{0.5, 1}, Case{-0.5, -1}, Case{-1.5, 1}, Case{-34.5, -1}, Case{-35.5, 1}}) {
        SCOPED_TRACE(c.x);
        lgam(c.x);
        EXPECT_EQ(gammaSign.load(), c.sign);
    }
}

TEST(Lgam, PolesAndHugeArgumentsOverflow) {
    for (const double x : {-2.0, 0.0, -40.0, 3e305}) {
        SCOPED_TRACE(x);
        testsupport::OutputCapture capture;
        const double value = lgam(x);
        EXPECT_EQ(capture.stdoutText(), "lgam: OVERFLOW\n");
        EXPECT_EQ(std::fabs(value), std::numeric_limits<double>::max());
    }
}

// Q(1.5, x) = erfc(sqrt(x)) + 2 sqrt(x / pi) exp(-x), evaluated with Python's
// math module: math.erfc(math.sqrt(x)) + 2*math.sqrt(x/math.pi)*math.exp(-x).
TEST(Igamc, ShapeOneAndAHalfAgainstClosedForm) {
    struct Case {
        double x;
        double q;
    };
    const Case cases[] = {
        {0.00390625, 0.9998167743791998},  // x < 1: 1 - igam
        {0.25, 0.9188914116546758},         {0.5, 0.8012519569012008},
        {1.0, 0.5724067044708798},  // x < a: 1 - igam
        {1.5, 0.391625176271089},   // x = a: continued fraction
        {2.0, 0.26146412994911067},         {5.671875, 0.010005162523711792},
        {5.67578125, 0.009969101241782758}, {10.0, 0.00016974243555282643},
        {25.0, 7.98917924495147e-11},       {50.0, 1.554159431389605e-21},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(igamc(1.5, c.x), c.q, 1e-13 * c.q);
        EXPECT_NEAR(igam(1.5, c.x), 1.0 - c.q, 1e-13);
    }
}

TEST(Igamc, DegenerateArguments) {
    EXPECT_EQ(igamc(1.5, 0.0), 1.0);
    EXPECT_EQ(igamc(1.5, -1.0), 1.0);
    EXPECT_EQ(igamc(0.0, 2.0), 1.0);
    EXPECT_EQ(igam(1.5, 0.0), 0.0);
    EXPECT_EQ(igam(-1.0, 2.0), 0.0);
    EXPECT_TRUE(std::isnan(igamc(1.5, std::nan(""))));
}

TEST(Igamc, UnderflowPrintsItsLine) {
    testsupport::OutputCapture capture;
    // V = 3072 for a sample of one repeated pattern.
    EXPECT_EQ(igamc(1.5, 1536.0), 0.0);
    EXPECT_EQ(capture.stdoutText(), "igamc1: UNDERFLOW as < -MAXLOG(-1524.873812<709.782713)\n");
}

TEST(Igam, UnderflowPrintsItsLine) {
    testsupport::OutputCapture capture;
    // a > x keeps igam on its own series.
    EXPECT_EQ(igam(100000.0, 50000.0), 0.0);
    const std::string text = capture.stdoutText();
    EXPECT_EQ(text.rfind("igamc: UNDERFLOW as < -MAXLOG(", 0), 0u) << text;
    EXPECT_NE(text.find("<709.782713)\n"), std::string::npos) << text;
}

TEST(Polynomials, HornerForms) {
    const double coef[] = {2.0, -3.0, 5.0};
    EXPECT_EQ(polevl(2.0, coef, 2), 2.0 * 4 - 3.0 * 2 + 5.0);
    EXPECT_EQ(p1evl(2.0, coef, 3), 8.0 + 2.0 * 4 - 3.0 * 2 + 5.0);
}

TEST(ErrorFunctions, AgreeWithTheLibrary) {
    for (const double x : {-3.0, -2.2, -1.0, -0.3, 0.3, 1.0, 2.0, 2.2, 2.5, 4.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(erfSeries(x), std::erf(x), 1e-11);
        EXPECT_NEAR(erfcFraction(x), std::erfc(x), 1e-11);
        EXPECT_NEAR(normalCdf(x), 0.5 * std::erfc(-x / std::sqrt(2.0)), 1e-15);
    }
    EXPECT_EQ(erfSeries(0.0), 0.0);
}

}  // namespace
