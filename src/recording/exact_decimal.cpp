/*
 * Converts between doubles and GMP rationals in both directions. One function parses the shortest
 * decimal text into a mantissa and a power of ten; the other scales a fraction to a 53-bit integer
 * quotient and rounds it using the exact remainder. Neither keeps any state.
 */
#include "recording/exact_decimal.h"

#include <charconv>
#include <cmath>
#include <string>

namespace talvenor {

std::optional<mpq_class> rational_from_shortest_decimal(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buf[64];
    // to_chars writes no terminating zero, so the text must be built from the returned end
    // pointer.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    const std::string text(buf, result.ptr);
    // Text is [-]digits[.digits][e[+-]digits].
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    std::string digits;
    long exponent = 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') continue;
        digits += text[i];
    }
    const auto dot = text.find('.');
    const auto e = text.find('e');
    // Each digit after the point lowers the exponent by one: 1.25 gives digits 125 and exponent
    // -2, so 125/100, reduced to 5/4. With 1.5e+20 the result is 15 and -1 + 20 = 19.
    if (dot != std::string::npos)
        exponent -= static_cast<long>((e == std::string::npos ? text.size() : e) - dot - 1);
    if (e != std::string::npos) exponent += std::stol(text.substr(e + 1));
    mpz_class mantissa(digits, 10);
    mpz_class power;
    mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(std::labs(exponent)));
    mpq_class q = exponent >= 0 ? mpq_class(mantissa * power) : mpq_class(mantissa, power);
    q.canonicalize();
    return negative ? mpq_class(-q) : q;
}

double nearest_double(const mpq_class& q) {
    const int sign = sgn(q);
    if (sign == 0) return 0.0;
    mpz_class num = abs(q.get_num());
    const mpz_class& den = q.get_den();
    // Choose e with 2^52 <= num / (den * 2^e) < 2^53, then round the quotient.
    long e = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
             static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2)) - 53;
    auto scaled = [&](long exp, mpz_class& quotient, mpz_class& remainder, mpz_class& divisor) {
        mpz_class n = num, d = den;
        if (exp >= 0)
            d <<= static_cast<mp_bitcnt_t>(exp);
        else
            n <<= static_cast<mp_bitcnt_t>(-exp);
        mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
        divisor = d;
    };
    // Subnormal results keep fewer bits: the exponent never goes below -1074.
    if (e < -1074) e = -1074;
    mpz_class quotient, remainder, divisor;
    scaled(e, quotient, remainder, divisor);
    const mpz_class limit = mpz_class(1) << 53;
    // The bit-length estimate gives a quotient from 2^52 up to 2^54, so one increase of e is
    // enough. For 1/10, e is 1 - 4 - 53 = -56 and already fits.
    while (quotient >= limit) {
        ++e;
        scaled(e, quotient, remainder, divisor);
    }
    while (quotient < (limit >> 1) && e > -1074) {
        --e;
        scaled(e, quotient, remainder, divisor);
    }
    const int half = cmp(remainder * 2, divisor);
    // Rounding up may reach 2^53, which a double still holds exactly, so no renormalising is
    // needed.
    if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
    const double magnitude = std::ldexp(quotient.get_d(), static_cast<int>(e));
    return sign < 0 ? -magnitude : magnitude;
}

}  // namespace talvenor
