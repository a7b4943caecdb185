#!/usr/bin/python3
"""Reads a metrics file with the Prometheus client's own parser and prints every sample as
'name{label="value",...} value', one a line, sorted, so a test can compare what a scraper sees.
Exit code 1 and the parser's complaint when the file does not parse."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as metrics:
        text = metrics.read()
    lines = []
    try:
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                labels = ",".join(f'{key}="{value}"' for key, value in sorted(sample.labels.items()))
                value = sample.value
                shown = str(int(value)) if value == int(value) else repr(value)
                lines.append(f"{sample.name}{{{labels}}} {shown}")
    except Exception as error:  # the parser's own words are what the test shows
        print(f"does not parse: {error}")
        return 1
    print("\n".join(sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
