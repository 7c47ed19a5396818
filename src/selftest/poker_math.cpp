/*
 * Computes the special functions behind the poker test's p-value: log-gamma, the regularised
 * incomplete gamma pair and error-function helpers. igamc and igam each pass the argument range
 * where their own method converges poorly to the other, and neither goes more than one step,
 * because the two conditions exclude each other. Both scale their sum by exp(a*log x - x -
 * lgam(a)). lgam reduces its argument to [2, 3) by recurrence, uses reflection below -34 and
 * Stirling's series from 13 up. It leaves the sign of Gamma in the shared atomic gammaSign, which
 * any later lgam call from any thread overwrites.
 */
#include "selftest/poker_math.h"

#include <cmath>
#include <cstdio>

// Reset to +1 at the start of every lgam call.
std::atomic<int> gammaSign{1};

namespace {

constexpr double kMachEp = 1.1102230246251565e-16;   // 2^-53
constexpr double kMaxLog = 709.782712893384;         // log(largest double)
constexpr double kMaxNum = 1.7976931348623157e+308;  // largest double
constexpr double kPi = 3.141592653589793;
constexpr double kBig = 4503599627370496.0;        // 2^52
constexpr double kBigInv = 2.220446049250313e-16;  // 2^-52
constexpr double kMaxLgam = 2.556348e305;

// Stirling correction, highest power first.
constexpr double kStirling[5] = {
    8.116141674705085e-4, -5.950619042843014e-4, 7.936503404577169e-4, -2.777777777300997e-3, 8.333333333333319e-2,
};
// Rational approximation of log Gamma on [2, 3): numerator and denominator.
constexpr double kLgamNumerator[6] = {
    -1378.2515256912086, -38801.631513463784, -331612.9927388712,
    -1162370.974927623,  -1721737.0082083966, -853555.6642457654,
};
constexpr double kLgamDenominator[6] = {
    -351.81570143652345, -17064.210665188115, -220528.59055385445,
    -1139334.4436798252, -2532523.0717758294, -2018891.4143353277,
};

// Prints a message and returns the largest double, signed by whatever gammaSign holds at that
// moment.
double lgamOverflow() {
    std::printf("lgam: OVERFLOW\n");
    return gammaSign.load(std::memory_order_relaxed) * kMaxNum;
}

// a*log(x) - x - log Gamma(a): the log of the common factor of igam and igamc.
double igamLogFactor(double a, double x) { return a * std::log(x) - x - lgam(a); }

}  // namespace

// Horner's rule over coef[0..N]. Example: coef {2, 3}, N = 1, x = 5 gives 2*5 + 3 = 13.
double polevl(double x, const double coef[], int N) {
    double ans = coef[0];
    for (int i = 1; i <= N; ++i) {
        ans = ans * x + coef[i];
    }
    return ans;
}

// Like polevl with a leading coefficient of 1 that is not stored, so only coef[0..N-1] are read.
// Example: coef {3}, N = 1 gives x + 3.
double p1evl(double x, const double coef[], int N) {
    double ans = x + coef[0];
    for (int i = 1; i < N; ++i) {
        ans = ans * x + coef[i];
    }
    return ans;
}

double lgam(double x) {
    gammaSign.store(1, std::memory_order_relaxed);

    // Reflection: log|Gamma(x)| = log(pi) - log|q sin(pi z)| - lgam(q) with q = -x. Negative
    // integers are poles and report overflow.
    if (x < -34.0) {
        const double q = -x;
        const double w = lgam(q);
        double p = std::floor(q);
        if (p == q) {
            return lgamOverflow();
        }
        // p is an integer below 2^52 here; its parity gives the sign.
        gammaSign.store(std::fmod(p, 2.0) == 0.0 ? -1 : 1, std::memory_order_relaxed);
        double z = q - p;
        // z becomes the distance from q to the nearest integer, in [0, 0.5], so sin(pi z) is never
        // negative.
        if (z > 0.5) {
            p += 1.0;
            z = p - q;
        }
        z = q * std::sin(kPi * z);
        if (z == 0.0) {
            return lgamOverflow();
        }
        return std::log(kPi) - std::log(z) - w;
    }

    // Moves u into [2, 3) and keeps the factors in z. Example: x = 5.5 steps u through 4.5, 3.5
    // and 2.5 with z = 4.5*3.5*2.5 = 39.375, since Gamma(5.5) = 39.375 * Gamma(2.5).
    if (x < 13.0) {
        double z = 1.0;
        double p = 0.0;
        double u = x;
        while (u >= 3.0) {
            p -= 1.0;
            u = x + p;
            z *= u;
        }
        // Divides by each u below 2. Example: x = 0.5 gives z = 1/(0.5*1.5). A u of exactly 0
        // means x is 0 or a negative integer, which is a pole.
        while (u < 2.0) {
            if (u == 0.0) {
                return lgamOverflow();
            }
            z /= u;
            p += 1.0;
            u = x + p;
        }
        if (z < 0.0) {
            gammaSign.store(-1, std::memory_order_relaxed);
            z = -z;
        } else {
            gammaSign.store(1, std::memory_order_relaxed);
        }
        // Gamma(2) = 1, so no rational term is needed. Example: x = 4 gives z = 3*2 = 6 and
        // returns log 6.
        if (u == 2.0) {
            return std::log(z);
        }
        p -= 2.0;
        x = x + p;
        // After p -= 2, x equals u - 2 in [0, 1), and the rational function gives log Gamma(2 +
        // x).
        return std::log(z) + x * polevl(x, kLgamNumerator, 5) / p1evl(x, kLgamDenominator, 6);
    }

    if (x > kMaxLgam) {
        return lgamOverflow();
    }

    // Leading Stirling terms: (x - 0.5) log x - x + log sqrt(2 pi).
    double q = (x - 0.5) * std::log(x) - x + std::log(std::sqrt(2.0 * kPi));
    // At x = 1e8 the correction is about 8e-10, against q of about 1.7e9, so it cannot change q.
    if (x > 1.0e8) {
        return q;
    }
    const double p = 1.0 / (x * x);
    if (x >= 1000.0) {
        q += ((7.936507936507937e-4 * p - 2.777777777777778e-3) * p + 0.08333333333333333) / x;
    } else {
        q += polevl(p, kStirling, 4) / x;
    }
    return q;
}

// Nonpositive x or a returns 1 without computing.
double igamc(double a, double x) {
    if (x <= 0.0 || a <= 0.0) {
        return 1.0;
    }
    if (x < 1.0 || x < a) {
        return 1.0 - igam(a, x);
    }

    double ax = igamLogFactor(a, x);
    if (ax < -kMaxLog) {
        std::printf("igamc1: UNDERFLOW as < -MAXLOG(%f<%f)\n", ax, kMaxLog);
        return 0.0;
    }
    ax = std::exp(ax);

    // Continued fraction.
    double y = 1.0 - a;
    double z = x + y + 1.0;
    double c = 0.0;
    double pkm2 = 1.0;
    double qkm2 = x;
    double pkm1 = x + 1.0;
    double qkm1 = z * x;
    double ans = pkm1 / qkm1;
    double t = 0.0;
    do {
        c += 1.0;
        y += 1.0;
        z += 2.0;
        const double yc = y * c;
        const double pk = pkm1 * z - pkm2 * yc;
        const double qk = qkm1 * z - qkm2 * yc;
        if (qk != 0.0) {
            const double r = pk / qk;
            t = std::fabs((ans - r) / r);
            ans = r;
        } else {
            t = 1.0;
        }
        pkm2 = pkm1;
        pkm1 = pk;
        qkm2 = qkm1;
        qkm1 = qk;
        // All four terms are scaled together, so their ratios and the convergent stay unchanged
        // while the magnitudes stay finite.
        if (std::fabs(pk) > kBig) {
            pkm2 *= kBigInv;
            pkm1 *= kBigInv;
            qkm2 *= kBigInv;
            qkm1 *= kBigInv;
        }
    } while (t > kMachEp);

    return ans * ax;
}

double igam(double a, double x) {
    if (x <= 0.0 || a <= 0.0) {
        return 0.0;
    }
    if (x > 1.0 && x > a) {
        return 1.0 - igamc(a, x);
    }

    double ax = igamLogFactor(a, x);
    if (ax < -kMaxLog) {
        std::printf("igamc: UNDERFLOW as < -MAXLOG(%f<%f)\n", ax, kMaxLog);
        return 0.0;
    }
    ax = std::exp(ax);

    // Power series.
    double r = a;
    double c = 1.0;
    double ans = 1.0;
    do {
        r += 1.0;
        c *= x / r;
        ans += c;
    } while (c / ans > kMachEp);

    return ans * ax / a;
}

// Maclaurin series 2/sqrt(pi) * sum (-1)^n x^(2n+1) / (n! (2n+1)). Each pass adds two terms of
// opposite sign and stops at a relative size of 1e-12.
double erfSeries(double x) {
    if (std::fabs(x) > 2.2) {
        return 1.0 - erfcFraction(x);
    }
    constexpr double twoOverSqrtPi = 1.1283791670955126;
    const double xsqr = x * x;
    double sum = x;
    double term = x;
    double j = 1.0;
    // The sum has the sign of x: the relative size of the last term is
    // measured against its magnitude, so negative arguments converge too.
    do {
        term *= xsqr / j;
        sum -= term / (2.0 * j + 1.0);
        j += 1.0;
        term *= xsqr / j;
        sum += term / (2.0 * j + 1.0);
        j += 1.0;
    } while (std::fabs(term) / std::fabs(sum) > 1e-12);
    return twoOverSqrtPi * sum;
}

// Continued fraction whose convergents are b/d. Negative x uses erfc(x) = 2 - erfc(-x).
double erfcFraction(double x) {
    if (std::fabs(x) < 2.2) {
        return 1.0 - erfSeries(x);
    }
    if (x < 0.0) {
        return 2.0 - erfcFraction(-x);
    }
    constexpr double oneOverSqrtPi = 0.5641895835477563;
    double a = 1.0;
    double b = x;
    double c = x;
    double d = x * x + 0.5;
    double q1 = 0.0;
    double q2 = b / d;
    double n = 1.0;
    do {
        double t = a * n + b * x;
        a = b;
        b = t;
        t = c * n + d * x;
        c = d;
        d = t;
        n += 0.5;
        q1 = q2;
        q2 = b / d;
    } while (std::fabs(q1 - q2) / q2 > 1e-12);
    return oneOverSqrtPi * std::exp(-x * x) * q2;
}

// Phi(x) = (1 + erf(x / sqrt 2)) / 2. Both branches pass std::erf a non-negative argument.
double normalCdf(double x) {
    constexpr double sqrt2 = 1.4142135623730951;
    if (x > 0.0) {
        return 0.5 * (1.0 + std::erf(x / sqrt2));
    }
    return 0.5 * (1.0 - std::erf(-x / sqrt2));
}
