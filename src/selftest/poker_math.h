// Special functions behind the poker test's p-value: the regularised
// incomplete gamma functions, log-gamma and the polynomial helpers they use
// (Cephes algorithms, stopping rules and coefficient tables), and the error
// function family of the same library.
#pragma once

#include <atomic>

// Sign of Gamma(x) (+1 or -1) for the last argument of lgam.
extern std::atomic<int> gammaSign;

// Regularised upper incomplete gamma function Q(a, x).
double igamc(double a, double x);
// Regularised lower incomplete gamma function P(a, x).
double igam(double a, double x);
// Natural logarithm of |Gamma(x)|; leaves the sign of Gamma(x) in gammaSign.
double lgam(double x);

// coef[0]*x^N + coef[1]*x^(N-1) + ... + coef[N]  (N + 1 coefficients).
double polevl(double x, const double coef[], int N);
// x^N + coef[0]*x^(N-1) + ... + coef[N-1]  (N coefficients, leading 1 implied).
double p1evl(double x, const double coef[], int N);

// Error function by its power series (|x| <= 2.2).
double erfSeries(double x);
// Complementary error function by its continued fraction (|x| >= 2.2).
double erfcFraction(double x);
// Standard normal distribution function.
double normalCdf(double x);
