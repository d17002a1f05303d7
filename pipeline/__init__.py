"""Controller of the enumeration: plan, generate, audit, cross-check, report."""
