/* Defines, as initialised data, the name that common_a declares as a common block. */
int SharedCounter[8] = {1, 2, 3, 4, 5, 6, 7, 8};
