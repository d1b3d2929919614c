-- string.rep copied its string once per repetition: a one-character string almost 4 MB long cost
-- about 12 ms in one call that no hook could stop (its bytes were charged, not its repetitions), and
-- the main thread held 86-93 % of a core.
function mapOnUpdate() local s = string.rep("x", 3900000) end
