"""Monitors a sampled sinusoid against "x stays below 0.9 for the next second".

    x(t) = sin(2*pi*0.2*t), sampled every 0.25 s for 6 s

The formula G[0, 1](x < 0.9) holds at time t when every sample in [t, t + 1] is below 0.9. Near the
crest of the wave (t = 1.25 s) the margin runs out, so the verdicts turn false shortly before and true
again after it. A verdict for t is due once samples up to t + 1 have arrived.
"""

import math

from tavrel_python import Monitor, parse_formula

formula = parse_formula("G[0, 1](x < 0.9)")
qualitative = Monitor(formula, semantics="DelayedQualitative")
robustness = Monitor(formula, semantics="DelayedQuantitative")

print(f"formula: {formula}   temporal depth: {qualitative.get_temporal_depth()} s")
print(f"{'time':>6}  {'x':>7}  {'verdict for':>11}  {'holds':>5}  {'robustness':>10}")
for i in range(25):
    t = i * 0.25
    x = math.sin(2 * math.pi * 0.2 * t)
    verdicts = qualitative.update("x", x, t).verdicts()
    margins = dict(robustness.update("x", x, t).verdicts())
    for at, holds in verdicts:
        print(f"{t:6.2f}  {x:7.3f}  {at:11.2f}  {str(holds):>5}  {margins[at]:10.3f}")
