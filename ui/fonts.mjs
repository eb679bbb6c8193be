// The page's web fonts: every face the style sheet declares, in declaration order, with the
// content tags its file names carry. The files come from the @fontsource packages.
export const subsetRanges = {
  'cyrillic-ext': 'U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F',
  cyrillic: 'U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116',
  'greek-ext': 'U+1F00-1FFF',
  greek: 'U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF',
  vietnamese:
    'U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, U+0303-0304, ' +
    'U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB',
  'latin-ext':
    'U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, ' +
    'U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF',
  latin:
    'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, ' +
    'U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD',
};

// [family, weight, subset, woff2 tag, woff tag]
export const faces = [
  ['Inter', 300, 'cyrillic-ext', 'CgCALhwJ', 'RId2JxDB'],
  ['Inter', 300, 'cyrillic', 'BnqRxXuy', 'LR1W_oT8'],
  ['Inter', 300, 'greek-ext', 'l2DDyC6M', 'DLbbeei1'],
  ['Inter', 300, 'greek', 'DmGD3g_f', 'BrhSP0vQ'],
  ['Inter', 300, 'vietnamese', 'Bdr24Bqb', 'DDGmYYdT'],
  ['Inter', 300, 'latin-ext', 'CPgO9Ksf', 'Dp1L8vcn'],
  ['Inter', 300, 'latin', 'BVlfKGgI', 'i8F0SvXL'],
  ['Inter', 400, 'cyrillic-ext', 'BQZuk6qB', 'DQukG94-'],
  ['Inter', 400, 'cyrillic', 'obahsSVq', 'HOLc17fK'],
  ['Inter', 400, 'greek-ext', 'DGGRlc-M', 'KugGGMne'],
  ['Inter', 400, 'greek', 'B4URO6DV', 'q2sYcFCs'],
  ['Inter', 400, 'vietnamese', 'DMkecbls', 'Bbgyi5SW'],
  ['Inter', 400, 'latin-ext', 'C1nco2VV', '77YHD8bZ'],
  ['Inter', 400, 'latin', 'C38fXH4l', 'CyCys3Eg'],
  ['Inter', 500, 'cyrillic-ext', 'B0yAr1jD', 'BmqWE9Dz'],
  ['Inter', 500, 'cyrillic', 'BasfLYem', 'CxZf_p3X'],
  ['Inter', 500, 'greek-ext', 'C4iEst2y', '2j5mBUwD'],
  ['Inter', 500, 'greek', 'BIZE56-Y', 'Xzm54t5V'],
  ['Inter', 500, 'vietnamese', 'DOriooB6', 'mJboJaSs'],
  ['Inter', 500, 'latin-ext', 'CV4jyFjo', 'BxGbmqWO'],
  ['Inter', 500, 'latin', 'Cerq10X2', 'BL9OpVg8'],
  ['Inter', 600, 'cyrillic-ext', 'Dfes3d0z', 'Bcila6Z-'],
  ['Inter', 600, 'cyrillic', 'CWCymEST', '4D_pXhcN'],
  ['Inter', 600, 'greek-ext', 'DRtmH8MT', 'B8X0CLgF'],
  ['Inter', 600, 'greek', 'plRanbMR', 'BZpKdvQh'],
  ['Inter', 600, 'vietnamese', 'Cc8MFFhd', 'BuLX-rYi'],
  ['Inter', 600, 'latin-ext', 'D2bJ5OIk', 'CIVaiw4L'],
  ['Inter', 600, 'latin', 'LgqL8muc', 'CiBQ2DWP'],
  ['Outfit', 600, 'latin-ext', 'B85nYjL1', 'CWJcPgd7'],
  ['Outfit', 600, 'latin', 'B7SfZ07L', 'BEfTtDA7'],
  ['Outfit', 700, 'latin-ext', 'CI4iH74K', 'fjS8-Gm7'],
  ['Outfit', 700, 'latin', 'Cu9v6i1X', 'D4itBLBr'],
];
