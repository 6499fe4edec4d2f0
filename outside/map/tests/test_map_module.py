"""murvane.map: records, queries, loaders and error translation."""

import math
import os
import pathlib

import pytest

from murvane import map as vmap

MAPS = pathlib.Path(__file__).resolve().parents[3] / "examples" / "maps"

MINIMAL = '{"format": "flowchart-table-map", "version": 1, "table": {"widthCm": 200, "heightCm": 100}}'


def test_records_and_defaults():
    seg = vmap.MapSegment(vmap.SegmentKind.WALL, 1, 2, 3, 4, 0.5)
    assert (seg.kind, seg.startX, seg.startY, seg.endX, seg.endY, seg.widthCm) == (
        vmap.SegmentKind.WALL, 1, 2, 3, 4, 0.5)
    assert int(vmap.SegmentKind.LINE) == 0 and int(vmap.SegmentKind.WALL) == 1
    off = vmap.SensorOffset()
    assert (off.forward_cm, off.strafe_cm) == (0.0, 0.0)
    m = vmap.WorldMap()
    assert (m.widthCm, m.heightCm, m.segments) == (0.0, 0.0, [])
    assert vmap.WorldMap.FtmapDictEntry is vmap.FtmapDictEntry
    with pytest.raises(TypeError):
        vmap.MapSegment()


def test_segments_read_as_copies():
    m = vmap.WorldMap()
    m.segments = [vmap.MapSegment(vmap.SegmentKind.LINE, 1, 2, 3, 4, 5)]
    held = m.segments[0]
    held.startX = 99
    assert m.segments[0].startX == 1
    # A segment read before a reload keeps its own values.
    m.parse_ftmap(MINIMAL)
    m.segments = [vmap.MapSegment(vmap.SegmentKind.WALL, 7, 7, 7, 7, 7)] * 100
    assert (held.kind, held.startX, held.widthCm) == (vmap.SegmentKind.LINE, 99, 5)


def test_queries():
    m = vmap.WorldMap()
    m.widthCm, m.heightCm = 100, 50
    m.segments = [vmap.MapSegment(vmap.SegmentKind.LINE, 0, 10, 100, 10, 2.0)]
    assert m.is_on_line(50, 11) and m.is_on_black_line(50, 11)
    assert not m.is_on_line(50, 11.1)
    assert m.is_on_wall(0.4, 25) and not m.is_on_wall(0.6, 25)
    assert m.distance_to_nearest_line(50, 13) == pytest.approx(3)
    assert m.distance_to_nearest_wall(10, 20) == pytest.approx(10)
    assert [s.kind for s in m.lines()] == [vmap.SegmentKind.LINE]
    assert len(m.walls()) == 4
    x, y = m.sensor_field_position(0, 0, math.pi / 2, vmap.SensorOffset(10, 5))
    assert (x, y) == (pytest.approx(-5, abs=1e-5), pytest.approx(10, abs=1e-5))
    assert m.sensor_is_on_line(50, 0, math.pi / 2, vmap.SensorOffset(forward_cm=10))
    assert m.sensor_is_on_wall(50, 45, math.pi / 2, vmap.SensorOffset(forward_cm=5))
    assert math.isinf(vmap.WorldMap().distance_to_nearest_wall(1, 1))


def test_example_maps_load(tmp_path):
    for path in sorted(MAPS.iterdir()):
        m = vmap.load_ftmap(path)
        assert m.widthCm > 0 and m.heightCm > 0, path
        assert m.lines() and len(m.walls()) > 4, path
        widths = {s.widthCm for s in m.segments}
        assert len(widths) > 1, path
    m = vmap.WorldMap()
    m.load_ftmap(str(MAPS / "tiny.yaml"))
    assert [(s.kind, s.startY, s.endY) for s in m.segments] == [
        (vmap.SegmentKind.LINE, 20, 20), (vmap.SegmentKind.WALL, 40, 30)]


def test_parse_and_dict_loaders_flip_y():
    doc = MINIMAL[:-1] + ', "lines": [{"kind": "line", "startX": 5, "startY": 10, "endX": 15, "endY": 30, "widthCm": 1}]}'
    parsed = vmap.parse_ftmap(doc)
    m = vmap.WorldMap()
    m.parse_ftmap(doc)
    entry = dict(kind="line", startX=5, startY=10, endX=15, endY=30, widthCm=1)
    from_dict = vmap.WorldMap()
    from_dict.load_from_dict(200, 100, [entry, vmap.FtmapDictEntry(**entry)])
    for loaded in (parsed, m, from_dict):
        s = loaded.segments[0]
        assert (s.startX, s.startY, s.endX, s.endY, s.widthCm) == (5, 90, 15, 70, 1)
        assert (loaded.widthCm, loaded.heightCm) == (200, 100)
    assert len(from_dict.segments) == 2


def test_errors():
    assert issubclass(vmap.FtmapParseError, RuntimeError)
    with pytest.raises(vmap.FtmapParseError, match=r"^ftmap root must be an object$"):
        vmap.parse_ftmap("")
    with pytest.raises(vmap.FtmapParseError, match=r"^ftmap parse error: yaml-cpp: error at line"):
        vmap.parse_ftmap("{")
    with pytest.raises(vmap.FtmapParseError, match=r"^cannot open ftmap file: /no/such\.json$"):
        vmap.load_ftmap("/no/such.json")
    # The YAML library's own errors are plain RuntimeErrors.
    with pytest.raises(RuntimeError, match="bad conversion") as info:
        vmap.parse_ftmap('{"format": "flowchart-table-map", "version": 1.0}')
    assert not isinstance(info.value, vmap.FtmapParseError)
    with pytest.raises(RuntimeError, match='"widthCm"') as info:
        vmap.parse_ftmap('{"format": "flowchart-table-map", "version": 1, "table": {}}')
    assert not isinstance(info.value, vmap.FtmapParseError)


def test_oversized_non_regular_and_non_finite_input_is_refused(tmp_path):
    m = vmap.parse_ftmap(MINIMAL)
    with pytest.raises(vmap.FtmapParseError, match=r"^ftmap text larger than 1048576 bytes$"):
        m.parse_ftmap(MINIMAL + " " * (1 << 20))
    fifo = tmp_path / "map.fifo"
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero"):
        with pytest.raises(vmap.FtmapParseError, match=rf"^cannot open ftmap file: {path}$"):
            m.load_ftmap(path)
    assert (m.widthCm, m.heightCm) == (200, 100)
    with pytest.raises(vmap.FtmapParseError, match=r"^ftmap.table.heightCm must be a finite number$"):
        vmap.parse_ftmap(MINIMAL.replace('"heightCm": 100', '"heightCm": .nan'))


def test_failed_load_keeps_or_partly_replaces_the_map():
    m = vmap.parse_ftmap(MINIMAL)
    with pytest.raises(vmap.FtmapParseError, match="ftmap version must be 1"):
        m.parse_ftmap('{"format": "flowchart-table-map", "version": 2}')
    assert (m.widthCm, m.heightCm) == (200, 100)
    with pytest.raises(vmap.FtmapParseError, match=r"^ftmap.lines.kind must be 'line' or 'wall'$"):
        m.load_from_dict(30, 20, [dict(kind="line", startX=0, startY=0, endX=1, endY=1, widthCm=1),
                                  dict(kind="Wall", startX=0, startY=0, endX=1, endY=1, widthCm=1)])
    assert (m.widthCm, m.heightCm, len(m.segments)) == (30, 20, 1)


def entry(**changed):
    return dict(dict(kind="line", startX=0, startY=0, endX=1, endY=1, widthCm=1), **changed)


@pytest.mark.parametrize(
    "width, height, entries, key",
    [
        (math.nan, 20, [], "table.widthCm"),
        (30, -math.inf, [entry()], "table.heightCm"),
        (30, 20, [entry(), entry(startY=1e39)], "lines.startY"),  # beyond float: infinite
        (30, 20, [vmap.FtmapDictEntry("wall", 0, 0, math.nan, 1, 1)], "lines.endX"),
        (30, 20, [entry(kind="Wall"), entry(widthCm=math.inf)], "lines.widthCm"),
    ],
)
def test_load_from_dict_refuses_non_finite_numbers_and_keeps_the_map(width, height, entries, key):
    m = vmap.parse_ftmap(MINIMAL)
    wall = vmap.MapSegment(vmap.SegmentKind.WALL, 1, 2, 3, 4, 5)
    m.segments = [wall]
    with pytest.raises(vmap.FtmapParseError) as info:
        m.load_from_dict(width, height, entries)
    assert str(info.value) == f"ftmap.{key} must be a finite number"
    assert (m.widthCm, m.heightCm, m.segments) == (200, 100, [wall])


def test_bad_dict_entries():
    m = vmap.WorldMap()
    with pytest.raises(KeyError, match="widthCm"):
        m.load_from_dict(10, 10, [dict(kind="line", startX=0, startY=0, endX=1, endY=1)])
    with pytest.raises(TypeError, match="FtmapDictEntry or dict"):
        m.load_from_dict(10, 10, [("line", 0, 0, 1, 1, 1)])
    with pytest.raises(TypeError, match="'startX' must be a number, not str"):
        m.load_from_dict(10, 10, [dict(kind="line", startX="a", startY=0, endX=1, endY=1, widthCm=1)])
    with pytest.raises(TypeError, match="'kind' must be a str, not int"):
        m.load_from_dict(10, 10, [dict(kind=1, startX=0, startY=0, endX=1, endY=1, widthCm=1)])
    assert m.segments == []
