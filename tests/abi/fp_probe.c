/* Hard-float code for the soft-float check to find: loads, stores,
 * arithmetic and a compare of FP registers. */
double abi_fp_probe(const double *a, double *b);

double abi_fp_probe(const double *a, double *b) {
    *b = a[0] * a[1] + 1.5;
    return a[2] < *b ? a[2] / 3.0 : *b;
}
