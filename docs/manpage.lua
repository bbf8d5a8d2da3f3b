-- Shapes docs/reference.md and docs/store.md, given to pandoc in that order,
-- into the one manual page zuvovade(3rexx); docs/CMakeLists.txt runs it.
--
-- The reference's title is left out (the .TH line names the page), its
-- "## ..." sections become the page's sections and its "### ..." functions
-- their subsections. The store's page follows as the one section THE MAILDIR
-- STORE with its topics as subsections, and SEE ALSO goes last, where man
-- pages have it. Section names are in capitals, as man pages write them.

-- Links between the pages lead nowhere in a manual page: their text stays.
local function relative(target)
  return not target:match('^%a[%w+.-]*:')
end

local links = {
  Link = function(link)
    if relative(link.target) then
      return link.content
    end
  end,
}

-- "OK. Mail moved." is one answer: pandoc would end a line after "OK.", and
-- groff would then put two spaces between the sentences it takes them for.
local answers = {
  Inlines = function(inlines)
    for i = 1, #inlines - 1 do
      if inlines[i].t == 'Str' and inlines[i].text:match('^"?OK%.$')
          and inlines[i + 1].t == 'Space' then
        inlines[i + 1] = pandoc.RawInline('man', '\\ ')
      end
    end
    return inlines
  end,
}

local sections = {
  Pandoc = function(doc)
    local body, see_also = pandoc.List(), pandoc.List()
    local title_seen, in_store, in_see_also = false, false, false
    for _, block in ipairs(doc.blocks) do
      local keep = true
      if block.t == 'Header' then
        if block.level == 1 and not title_seen then
          title_seen = true
          keep = false
        elseif block.level == 1 then
          in_store = true
        elseif not in_store then
          block.level = block.level - 1
        end
        if block.level == 1 then
          in_see_also = block.identifier == 'see-also'
          block.content = { pandoc.Str(pandoc.text.upper(pandoc.utils.stringify(block.content))) }
        end
      end
      if keep then
        (in_see_also and see_also or body):insert(block)
      end
    end
    body:extend(see_also)
    -- Names of functions, mailboxes and paths are never hyphenated.
    body:insert(1, pandoc.RawBlock('man', '.nh'))
    return pandoc.Pandoc(body, doc.meta)
  end,
}

return { links, answers, sections }
