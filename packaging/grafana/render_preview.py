#!/usr/bin/python3
"""Renders a picture of the Grafana dashboard from a running Prometheus: every panel's queries
from siprelay-dashboard.json, asked of Prometheus' HTTP API over the last minutes, drawn as an
SVG in the dashboard's own layout. For the README, where no Grafana is at hand.

Usage: render_preview.py PROMETHEUS_URL MINUTES OUT.svg"""
import json
import math
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path
from xml.sax.saxutils import escape

CELL_W = 50  # pixels per grid column (24 columns)
CELL_H = 30  # pixels per grid row
COLOURS = ["#73bf69", "#f2cc0c", "#8ab8ff", "#ff780a", "#f2495c", "#5794f2", "#b877d9",
           "#fade2a", "#96d98d", "#ffb357", "#ca95e5", "#c0d8ff"]


def ask(url, path, params):
    query = urllib.parse.urlencode(params)
    with urllib.request.urlopen(f"{url}/api/v1/{path}?{query}", timeout=10) as answer:
        return json.load(answer)["data"]["result"]


def concrete(expr, rate_interval):
    return expr.replace("$__rate_interval", rate_interval).replace('"$instance"', '".*"')


def legend(template, labels):
    text = template
    for key, value in labels.items():
        text = text.replace("{{" + key + "}}", value)
    return text or ",".join(f"{k}={v}" for k, v in labels.items())


def unit_text(value, unit):
    if unit == "s":
        return f"{value * 1000:.2f} ms" if value < 1 else f"{value:.2f} s"
    if unit == "reqps":
        return f"{value:.1f}/s"
    if unit == "dateTimeFromNow":
        minutes = (time.time() - value / 1000) / 60
        return f"{minutes:.0f} minutes ago"
    return f"{value:.0f}" if value == int(value) else f"{value:.2f}"


def panel_frame(panel, body):
    grid = panel["gridPos"]
    x, y = grid["x"] * CELL_W + 8, grid["y"] * CELL_H + 48
    w, h = grid["w"] * CELL_W - 8, grid["h"] * CELL_H - 8
    return (f'<g transform="translate({x},{y})"><rect width="{w}" height="{h}" rx="3" '
            f'fill="#181b1f" stroke="#2c3235"/><text x="10" y="20" fill="#ccccdc" '
            f'font-size="13" font-weight="600">{escape(panel["title"])}</text>'
            + body(w, h) + "</g>")


def stat(url, panel, rate_interval):
    target = panel["targets"][0]
    result = ask(url, "query", {"query": concrete(target["expr"], rate_interval)})
    unit = panel["fieldConfig"]["defaults"]["unit"]
    if not result:
        text = "no data"
    elif target.get("legendFormat"):
        text = legend(target["legendFormat"], result[0]["metric"])
    else:
        text = unit_text(float(result[0]["value"][1]), unit)

    def body(w, h):
        return (f'<text x="{w / 2}" y="{h / 2 + 18}" fill="#73bf69" font-size="30" '
                f'text-anchor="middle" font-weight="600">{escape(text)}</text>')
    return panel_frame(panel, body)


def timeseries(url, panel, start, end, step, rate_interval):
    unit = panel["fieldConfig"]["defaults"]["unit"]
    series = []
    for target in panel["targets"]:
        for result in ask(url, "query_range", {"query": concrete(target["expr"], rate_interval),
                                               "start": start, "end": end, "step": step}):
            points = [(float(t), float(v)) for t, v in result["values"]
                      if not math.isnan(float(v))]
            if points:
                series.append((legend(target.get("legendFormat", ""), result["metric"]), points))
    top = max([v for _, points in series for _, v in points] + [0]) or 1

    def body(w, h):
        left, right, upper, lower = 60, w - 10, 34, h - 24 - 16 * math.ceil(len(series) / 4)
        parts = [f'<text x="{left - 6}" y="{upper + 4}" fill="#8e8e8e" font-size="11" '
                 f'text-anchor="end">{escape(unit_text(top, unit))}</text>',
                 f'<text x="{left - 6}" y="{lower}" fill="#8e8e8e" font-size="11" '
                 f'text-anchor="end">0</text>',
                 f'<line x1="{left}" y1="{lower}" x2="{right}" y2="{lower}" stroke="#2c3235"/>',
                 f'<line x1="{left}" y1="{upper}" x2="{right}" y2="{upper}" stroke="#2c3235" '
                 f'stroke-dasharray="3,3"/>']
        for index, (name, points) in enumerate(series):
            colour = COLOURS[index % len(COLOURS)]
            path = " ".join(
                f"{left + (t - start) / (end - start) * (right - left):.1f},"
                f"{lower - v / top * (lower - upper):.1f}" for t, v in points)
            parts.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                         f'stroke-width="1.5"/>')
            column, row = index % 4, index // 4
            lx, ly = left + column * (right - left) / 4, lower + 18 + row * 16
            parts.append(f'<rect x="{lx}" y="{ly - 8}" width="12" height="3" fill="{colour}"/>'
                         f'<text x="{lx + 16}" y="{ly - 3}" fill="#ccccdc" font-size="11">'
                         f'{escape(name)}</text>')
        return "".join(parts)
    return panel_frame(panel, body)


def main():
    url, minutes, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    dashboard = json.loads((Path(__file__).parent / "siprelay-dashboard.json").read_text())
    end = time.time()
    start = end - minutes * 60
    step, rate_interval = 10, "30s"
    panels = []
    for panel in dashboard["panels"]:
        if panel["type"] == "stat":
            panels.append(stat(url, panel, rate_interval))
        else:
            panels.append(timeseries(url, panel, start, end, step, rate_interval))
    height = max(p["gridPos"]["y"] + p["gridPos"]["h"] for p in dashboard["panels"]) * CELL_H + 56
    width = 24 * CELL_W + 8
    Path(out).write_text(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'font-family="Inter, Helvetica, Arial, sans-serif"><rect width="100%" height="100%" '
        f'fill="#111217"/><text x="12" y="30" fill="#ccccdc" font-size="18" font-weight="600">'
        f'{escape(dashboard["title"])} — last {minutes:.0f} minutes (data source: Prometheus, '
        f'relay host: All)</text>' + "".join(panels) + "</svg>\n")


if __name__ == "__main__":
    main()
